// The on-device route of the engine program as users start it (nothing set in
// its environment but its own bus, display and folders), dictating through
// the real shortcut and the sound server's test microphone, with the
// real-shape tiny model (random blocks, eight words) in its caches folder:
//  - BM_DictationsBesideAHog: ten dictations beside a CPU hog of twice the
//    cores, the engine as users start it and the same engine given
//    OMP_WAIT_POLICY=passive from outside. Goals: none timed out, and each
//    dictation of the first within 1.5x the median of the second.
//  - BM_AgainstWhisperCli/0 (at the machine's own load) and /1 (beside the
//    hog): each dictation's transcription (the engine's own "⑥" figure, its
//    model loaded) against whisper-cli with sleeping workers on the recording
//    the engine kept, with the engine's decoding settings and threads, without
//    its load time (its own figures). Beside it, the same from outside each
//    program: the engine's debug log stamps from "⑤ Using local
//    transcription mode" to "⑥ Local transcription", and whisper-cli's
//    stderr lines as they arrive, from "processing '<wav>'" (its model loaded,
//    the WAV read) to its timings (its transcript written).
//    Goal: median ratio at most 1.0, both.
//  - BM_DictationsOnAStarvedWorker: the engine's model threads held to 1 % of
//    a core (a CPU cgroup; needs root), so no run can finish; four dictations
//    in a row. Goal: each ends within its deadline + 1 s of its stop. Beside
//    it: how long after each answer the abandoned run's threads still ran.
// The hog is EngineRig's: spinning processes, twice the cores, that end with
// this one. The machine's load goes beside each figure.
//
//   scripts/desktop-session.sh build/bench/OnDeviceDictation_bench [--whisper-cli=PATH]
// `ninja whisper-cli` builds the program (it is not part of the default build).

#include "CpuQuota.h"
#include "EngineRig.h"
#include "WhisperCliFlags.h"

#include "Core/OnDevice/OnDeviceTranscriptionDeadline.h"
#include "Core/OnDevice/LocalTranscriptionService.h"
#include "SpeechModule/WhisperSpeechEngine.h"
#include "support/TinyWhisperModel.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTime>

#include <atomic>
#include <cstring>
#include <thread>

#ifndef ORVANE_WHISPER_CLI_DEFAULT
#define ORVANE_WHISPER_CLI_DEFAULT ""
#endif

namespace {

using EngineRig::RunningEngine;
using EngineRig::runEventLoopFor;
using EngineRig::waitFor;

constexpr int kClipMs = 3000;

struct Inputs {
    QString cli = QStringLiteral(ORVANE_WHISPER_CLI_DEFAULT);
};

Inputs& inputs()
{
    static Inputs in;
    return in;
}

QString load() { return QString::number(BenchSupport::loadAverage(), 'f', 2); }

QString modelPath()
{
    return QDir(LocalTranscriptionService::defaultDownloadBase()).filePath(QStringLiteral("ggml-small.bin"));
}

// The engine's threads that run its model: the worker and the thread runtime's team it started.
QList<qint64> modelThreads(qint64 pid)
{
    QList<qint64> found;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly)
            && comm.readAll().trimmed() == QByteArray(LocalTranscriptionService::kWorkerThreadName))
            found << task.toLongLong();
    }
    return found;
}

// Whether any of the threads is running or waiting to run (a throttled thread counts).
bool anyRunnable(qint64 pid, const QList<qint64>& threads)
{
    for (const qint64 tid : threads) {
        QFile stat(QStringLiteral("/proc/%1/task/%2/stat").arg(pid).arg(tid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close > 0 && close + 2 < line.size() && line.at(close + 2) == 'R')
            return true;
    }
    return false;
}

struct Dictation {
    bool answered = false;  // a transcript or a failure arrived
    bool timedOut = false;
    double stopToOutcomeMs = 0;
    std::optional<double> transcriptionMs; // the engine's own "⑥" figure
};

int countStarting(const QStringList& messages, const QString& prefix)
{
    return int(std::count_if(messages.begin(), messages.end(), [&](const QString& m) { return m.startsWith(prefix); }));
}

const QString kDelivered = QStringLiteral("[PIPE] ⑥ Local transcription (");
const QString kFailed = QStringLiteral("[PIPE] ✕ Local transcription FAILED");

// A recording of kClipMs, then the stop; waits (up to `waitMs`) for the transcript or the failure.
Dictation dictate(RunningEngine& engine, int waitMs = 400000, const std::function<void()>& whileWaiting = {})
{
    Dictation d;
    if (!engine.waitForPasteToEnd() || !engine.startRecording())
        return d;
    runEventLoopFor(kClipMs);
    const QStringList before = EngineProcess::logMessages();
    const int delivered = countStarting(before, kDelivered), failed = countStarting(before, kFailed);
    QElapsedTimer timer;
    timer.start();
    engine.pressShortcut();
    QStringList now;
    d.answered = waitFor([&] {
        if (whileWaiting)
            whileWaiting();
        now = EngineProcess::logMessages();
        return countStarting(now, kDelivered) > delivered || countStarting(now, kFailed) > failed;
    }, waitMs);
    d.stopToOutcomeMs = double(timer.nsecsElapsed()) / 1e6;
    for (auto it = now.crbegin(); it != now.crend(); ++it) {
        if (it->startsWith(kFailed)) {
            d.timedOut = it->contains(QStringLiteral("timed out"));
            break;
        }
        if (it->startsWith(kDelivered)) {
            d.transcriptionMs = it->mid(kDelivered.size()).section(QLatin1Char('s'), 0, 0).toDouble() * 1000.0;
            break;
        }
    }
    runEventLoopFor(300);
    return d;
}

bool prepareModel(benchmark::State& state)
{
    QDir().mkpath(LocalTranscriptionService::defaultDownloadBase());
    if (QFileInfo::exists(modelPath()))
        return true;
    TinyWhisperModel::Options options;
    options.shape = TinyWhisperModel::Shape::tiny();
    options.multilingual = true;
    options.words = QStringLiteral("one two three four five six seven eight").split(QLatin1Char(' '));
    if (TinyWhisperModel::write(modelPath(), options))
        return true;
    state.SkipWithError("could not write the model");
    return false;
}

std::unique_ptr<RunningEngine> startEngine(benchmark::State& state, std::optional<QString> waitPolicy)
{
    RunningEngine::Options options;
    options.withProxy = false;
    options.onDevice = true;
    options.waitPolicy = std::move(waitPolicy);
    auto engine = std::make_unique<RunningEngine>(options);
    if (!engine->error().isEmpty()) {
        state.SkipWithError(engine->error().toUtf8().constData());
        return nullptr;
    }
    return engine;
}

void BM_DictationsBesideAHog(benchmark::State& state)
{
    if (!prepareModel(state))
        return;
    std::vector<double> asStarted, fromOutside;
    int asStartedTimedOut = 0, fromOutsideTimedOut = 0, unanswered = 0;
    QStringList loads;
    for (auto _ : state) {
        for (const bool given : {false, true}) {
            auto engine = startEngine(state, given ? std::optional<QString>(QStringLiteral("passive")) : std::nullopt);
            if (!engine)
                return;
            EngineRig::CpuHogs hog;
            for (int i = 0; i < 10; ++i) {
                const Dictation d = dictate(*engine);
                unanswered += !d.answered;
                (given ? fromOutsideTimedOut : asStartedTimedOut) += d.timedOut;
                (given ? fromOutside : asStarted).push_back(d.stopToOutcomeMs);
                std::fprintf(stderr, "%s #%d: %.0f ms%s, load %s\n", given ? "variable from outside" : "as users start it",
                             i + 1, d.stopToOutcomeMs, d.timedOut ? " (timed out)" : "", qPrintable(load()));
            }
            loads << load();
        }
    }
    const double reference = BenchSupport::median(fromOutside);
    const double worst = *std::max_element(asStarted.begin(), asStarted.end());
    const double ratio = worst / std::max(1.0, reference);
    state.counters["as_started_median_ms"] = BenchSupport::median(asStarted);
    state.counters["as_started_max_ms"] = worst;
    state.counters["from_outside_median_ms"] = reference;
    state.counters["worst_over_outside_median"] = ratio;
    state.counters["goal_ratio"] = 1.5;
    state.counters["timed_out_as_started"] = asStartedTimedOut;
    state.counters["timed_out_from_outside"] = fromOutsideTimedOut;
    state.counters["unanswered"] = unanswered;
    const bool met = ratio <= 1.5 && asStartedTimedOut == 0 && unanswered == 0;
    state.SetLabel((met ? "within goal" : "OVER GOAL") + std::string(", load ") + loads.join(QLatin1Char('/')).toStdString());
}

// The newest recording the engine kept.
QString newestRecording()
{
    QString newest;
    QDateTime when;
    QDirIterator it(qEnvironmentVariable("XDG_DATA_HOME"), {QStringLiteral("*.wav")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo file(it.next());
        if (newest.isEmpty() || file.lastModified() > when) {
            newest = file.filePath();
            when = file.lastModified();
        }
    }
    return newest;
}

struct CliTimes {
    double ownMs = 0;     // its own figures: total less load
    double outsideMs = 0; // "processing '<wav>'" to its timings, as the lines arrive
};

// whisper-cli on the WAV with the engine's settings and sleeping workers.
std::optional<CliTimes> cliTranscription(const QString& wav)
{
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OMP_WAIT_POLICY"), QStringLiteral("passive"));
    cli.setProcessEnvironment(env);
    QString flagError;
    const QStringList flags = cliDecodingFlags(&flagError);
    if (!flagError.isEmpty())
        return std::nullopt;
    // Without -np: its progress lines and timings are wanted, on stderr (unbuffered).
    const QStringList args = QStringList{QStringLiteral("-m"), modelPath(), QStringLiteral("-f"), wav} + flags;
    cli.setStandardOutputFile(QProcess::nullDevice());
    cli.setReadChannel(QProcess::StandardError);
    QElapsedTimer clock;
    clock.start();
    cli.start(inputs().cli, args);
    if (!cli.waitForStarted(10000))
        return std::nullopt;
    QByteArray err, pending;
    std::optional<qint64> processingAt, timingsAt;
    const auto takeLines = [&] {
        const qint64 now = clock.nsecsElapsed();
        pending += cli.readAllStandardError();
        for (qsizetype nl = pending.indexOf('\n'); nl >= 0; nl = pending.indexOf('\n')) {
            const QByteArray line = pending.left(nl);
            pending.remove(0, nl + 1);
            err += line + '\n';
            if (!processingAt && line.contains("processing '"))
                processingAt = now;
            if (!timingsAt && line.contains("load time ="))
                timingsAt = now;
        }
    };
    while (cli.state() != QProcess::NotRunning && clock.elapsed() < 600000) {
        cli.waitForReadyRead(100);
        takeLines();
    }
    cli.waitForFinished(1000);
    takeLines();
    if (cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0 || !processingAt || !timingsAt)
        return std::nullopt;
    const QString text = QString::fromUtf8(err);
    const auto figure = [&](const char* name) -> std::optional<double> {
        const QRegularExpression re(QStringLiteral("%1 time =\\s*([0-9.]+) ms").arg(QLatin1String(name)));
        const QRegularExpressionMatch m = re.match(text);
        return m.hasMatch() ? std::optional<double>(m.captured(1).toDouble()) : std::nullopt;
    };
    const auto total = figure("total"), loaded = figure("load");
    if (!total || !loaded)
        return std::nullopt;
    return CliTimes{*total - *loaded, double(*timingsAt - *processingAt) / 1e6};
}

// The engine's last on-device transcription from its debug log's stamps:
// "⑤ Using local transcription mode" to the "⑥ Local transcription" after it.
std::optional<double> engineLogMs()
{
    QFile log(EngineProcess::debugLogPath());
    if (!log.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto stamp = [](const QString& line) {
        return QTime::fromString(line.mid(1, 12), QStringLiteral("HH:mm:ss.zzz"));
    };
    std::optional<QTime> started, ended;
    for (const QByteArray& raw : log.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.contains(QStringLiteral("[PIPE] ⑤ Using local transcription mode"))) {
            started = stamp(line);
            ended.reset();
        } else if (started && line.contains(kDelivered)) {
            ended = stamp(line);
        }
    }
    if (!started || !ended || !started->isValid() || !ended->isValid() || *ended < *started)
        return std::nullopt;
    return double(started->msecsTo(*ended));
}

QString ratioLabel(double ratio, double goal)
{
    return QStringLiteral("%1x against %2x: %3").arg(ratio, 0, 'f', 2).arg(goal, 0, 'f', 1)
        .arg(ratio <= goal ? QStringLiteral("within goal") : QStringLiteral("OVER GOAL"));
}

// Arg 0: at the machine's own load; 1: beside the hog.
void BM_AgainstWhisperCli(benchmark::State& state)
{
    if (inputs().cli.isEmpty() || !QFileInfo(inputs().cli).isExecutable()) {
        state.SkipWithError("whisper-cli not found: run `ninja -C build whisper-cli` or pass --whisper-cli=PATH");
        return;
    }
    if (!prepareModel(state))
        return;
    const bool besideHog = state.range(0) == 1;
    std::vector<double> ratios, engineMs, cliMs, outsideRatios, engineLog, cliOutside;
    for (auto _ : state) {
        auto engine = startEngine(state, std::nullopt);
        if (!engine)
            return;
        std::optional<EngineRig::CpuHogs> hog;
        if (besideHog)
            hog.emplace();
        for (int i = 0; i < 10; ++i) {
            const Dictation d = dictate(*engine);
            const std::optional<double> logged = engineLogMs();
            const QString wav = newestRecording();
            const std::optional<CliTimes> cli = wav.isEmpty() ? std::nullopt : cliTranscription(wav);
            if (!d.transcriptionMs || !cli || !logged) {
                state.SkipWithError(wav.isEmpty() ? "the engine kept no recording" : "a run failed");
                return;
            }
            engineMs.push_back(*d.transcriptionMs);
            cliMs.push_back(cli->ownMs);
            ratios.push_back(*d.transcriptionMs / std::max(1.0, cli->ownMs));
            engineLog.push_back(*logged);
            cliOutside.push_back(cli->outsideMs);
            outsideRatios.push_back(*logged / std::max(1.0, cli->outsideMs));
            std::fprintf(stderr, "#%d: engine %.0f ms, whisper-cli %.0f ms; from outside: engine %.0f ms, whisper-cli %.0f ms; load %s\n",
                         i + 1, *d.transcriptionMs, cli->ownMs, *logged, cli->outsideMs, qPrintable(load()));
        }
    }
    const double ratio = BenchSupport::median(ratios);
    const double outside = BenchSupport::median(outsideRatios);
    state.counters["ratio_median"] = ratio;
    state.counters["engine_median_ms"] = BenchSupport::median(engineMs);
    state.counters["whisper_cli_median_ms"] = BenchSupport::median(cliMs);
    state.counters["outside_ratio_median"] = outside;
    state.counters["outside_engine_median_ms"] = BenchSupport::median(engineLog);
    state.counters["outside_whisper_cli_median_ms"] = BenchSupport::median(cliOutside);
    state.counters["goal_ratio"] = 1.0;
    state.SetLabel(QStringLiteral("%1; from outside %2; %3, load %4")
                       .arg(ratioLabel(ratio, 1.0), ratioLabel(outside, 1.0),
                            besideHog ? QStringLiteral("beside the hog") : QStringLiteral("no hog"), load())
                       .toStdString());
}

void BM_DictationsOnAStarvedWorker(benchmark::State& state)
{
    if (!prepareModel(state))
        return;
    CpuQuota quota(1);
    if (!quota.isReady()) {
        state.SkipWithError("no CPU cgroup to hold the model's threads (needs root and the cpu controller)");
        return;
    }
    // The warm-up's pace on a free CPU puts the deadline at its floor; time-outs never raise it.
    const double deadlineMs = double(OnDeviceTranscriptionDeadline::kFloor.count());
    std::vector<double> overDeadline, stopAfterDeadline;
    int answered = 0, timedOut = 0;
    for (auto _ : state) {
        auto engine = startEngine(state, std::nullopt);
        if (!engine)
            return;
        const qint64 pid = engine->pid();
        for (int i = 0; i < 4; ++i) {
            // Threads the runtime adds later are held too.
            const Dictation d = dictate(*engine, 60000, [&] { quota.hold(modelThreads(pid)); });
            answered += d.answered;
            timedOut += d.timedOut;
            overDeadline.push_back(d.stopToOutcomeMs - deadlineMs);
            // How long after the answer the abandoned run's threads still run.
            QElapsedTimer after;
            after.start();
            const bool stopped = waitFor([&] {
                quota.hold(modelThreads(pid));
                return !anyRunnable(pid, modelThreads(pid));
            }, 30000);
            stopAfterDeadline.push_back(stopped ? double(after.nsecsElapsed()) / 1e6 : 30000.0);
            std::fprintf(stderr, "#%d: stop -> %s %.0f ms (deadline %.0f ms), model threads stopped %.0f ms later, load %s\n",
                         i + 1, d.timedOut ? "timed out" : "answer", d.stopToOutcomeMs, deadlineMs,
                         stopAfterDeadline.back(), qPrintable(load()));
        }
    }
    const double worst = *std::max_element(overDeadline.begin(), overDeadline.end());
    const double worstStop = *std::max_element(stopAfterDeadline.begin(), stopAfterDeadline.end());
    state.counters["worst_ms_past_deadline"] = worst;
    state.counters["goal_ms_past_deadline"] = 1000;
    state.counters["worst_threads_stop_ms"] = worstStop;
    state.counters["timed_out_of_4"] = timedOut;
    state.counters["answered_of_4"] = answered;
    // The threads' stop is shown beside: at 1 % of a core the quarter-core goal of BM_AbortInEachStage does not apply.
    const bool met = answered == 4 && worst <= 1000;
    state.SetLabel((met ? "within goal" : "OVER GOAL") + std::string(", load ") + load().toStdString());
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* flag) { return QString::fromStdString(arg.substr(std::strlen(flag))); };
        if (arg.rfind("--whisper-cli=", 0) == 0)
            inputs().cli = value("--whisper-cli=");
        else
            rest.push_back(argv[i]);
    }
    const auto xdg = BenchSupport::useTemporaryXdg();
    QGuiApplication app(argc, argv);
    benchmark::RegisterBenchmark("BM_DictationsBesideAHog", BM_DictationsBesideAHog)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_AgainstWhisperCli", BM_AgainstWhisperCli)
        ->Arg(0)
        ->Arg(1)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DictationsOnAStarvedWorker", BM_DictationsOnAStarvedWorker)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    return BenchSupport::runIn(app, static_cast<int>(rest.size()), rest.data());
}
