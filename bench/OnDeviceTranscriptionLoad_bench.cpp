// The on-device route on a busy machine, with the real-shape tiny model (random
// blocks, eight words) and a 5 s clip:
//  - BM_ThreadingUnderLoad: the adapter's transcription in a child process per
//    OpenMP wait policy (libgomp reads it once, when it starts) and thread
//    count, without and with a CPU hog of 2x the cores. `share` is how much of
//    a core each of the transcription's threads gets under the hog against
//    without it (as many fixed busy loops at once, timed in the child).
//    Goals: hog_ms x share / calm_ms <= 1.5; each policy's calm time within 5 %
//    of the first policy's (default@4: the engine as it was, spinning workers
//    and four threads).
//  - BM_DictationsUnderLoad: ten dictations back to back through the service
//    under the hog, once with the service's own deadline and once with every
//    deadline 40x shorter (each run abandoned): peak RSS and threads against one
//    dictation's (goal: within 1.2x), and whether a run still computes after the
//    last answer (goal: none). Each phase is a child process of its own (model
//    load, warm-up, then one or ten dictations), watched from here through
//    /proc: its threads sampled every half millisecond, its peak RSS from the
//    kernel's high-water mark, so one phase's ending threads never count in
//    the next one's. The spectrogram's short-lived workers (the engine's
//    thread count less one, started for each run's spectrogram, the warm-up's
//    included) count in both phases alike.
// The hog is a child process spinning 2x the cores' threads, never longer than
// --hog-cap seconds (default 900). The machine's own load goes beside each figure.
//
//   OnDeviceTranscriptionLoad_bench [--rounds=N] [--policies=default,passive,passive@2,...] [--hog-cap=S]
// (a policy's "@N" runs N worker threads instead of the engine's count)

#include "Core/OnDevice/LocalTranscriptionService.h"
#include "Core/OnDevice/WavSamples.h"
#include "SpeechModule/WhisperSpeechEngine.h"
#include "platform/qt/QtScheduler.h"
#include "support/BenchSupport.h"
#include "support/TestAudio.h"
#include "support/TinyWhisperModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>
#include <whisper.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

struct Inputs {
    QTemporaryDir scratch;
    QString model;
    QString wav;
    int rounds = 2;
    QStringList policies{QStringLiteral("default@4"), QStringLiteral("passive"), QStringLiteral("passive@4"),
                         QStringLiteral("spin1k")};
    int hogCapSeconds = 900;
};

Inputs& inputs()
{
    static Inputs in;
    return in;
}

using BenchSupport::median;

QString loadAverage() { return QString::number(BenchSupport::loadAverage(), 'f', 2); }

double cpuSecondsOfProcess()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A fixed amount of work on as many threads as a transcription runs, at once:
// the slowest one's time says what share of a core each of them gets.
double probeMs(int threads)
{
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([] {
            volatile std::uint64_t x = 1;
            for (std::uint64_t i = 0; i < 200'000'000ULL; ++i)
                x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        });
    for (auto& worker : workers)
        worker.join();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// 2x the cores' spinning threads in a process of their own, ended when this goes.
class CpuHog {
public:
    CpuHog()
    {
        m_process.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--hog=%1").arg(inputs().hogCapSeconds)});
        m_process.waitForStarted();
        QThread::msleep(1500); // the scheduler settles on the new load
    }
    ~CpuHog()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

private:
    QProcess m_process;
};

[[noreturn]] void runHog(int capSeconds)
{
    const unsigned n = 2 * std::max(1u, std::thread::hardware_concurrency());
    std::atomic<bool> stop{false};
    std::vector<std::thread> spinners;
    for (unsigned i = 0; i < n; ++i)
        spinners.emplace_back([&stop] {
            volatile std::uint64_t x = 0;
            while (!stop.load(std::memory_order_relaxed))
                x = x + 1;
        });
    std::this_thread::sleep_for(std::chrono::seconds(capSeconds));
    stop = true;
    for (auto& t : spinners)
        t.join();
    std::_Exit(0);
}

// Child: the probe, then five transcriptions after one untimed; "probe_ms median_ms" on stdout.
[[noreturn]] void runMeasure()
{
    const double probe = probeMs(WhisperSpeechEngine::threadCount());
    SpeechEngineLoad load = WhisperSpeechEngine::load(inputs().model);
    const WavSamples audio = WavSamples::read(inputs().wav);
    if (!load.engine || audio.error)
        std::_Exit(3);
    std::vector<double> ms;
    for (int i = 0; i < 6; ++i) {
        QElapsedTimer timer;
        timer.start();
        const SpeechTranscription result = load.engine->transcribe(audio.samples, {QStringLiteral("en")});
        if (result.error)
            std::_Exit(4);
        if (i > 0)
            ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("%.1f %.1f\n", probe, median(ms));
    std::fflush(stdout);
    std::_Exit(0);
}

// "passive@2": the wait policy, then the worker threads when not the engine's own count.
QString waitPolicy(const QString& policy) { return policy.section(QLatin1Char('@'), 0, 0); }

QProcessEnvironment policyEnvironment(const QString& fullPolicy)
{
    const QString policy = waitPolicy(fullPolicy);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("OMP_WAIT_POLICY"));
    env.remove(QStringLiteral("GOMP_SPINCOUNT"));
    if (policy == QLatin1String("passive") || policy == QLatin1String("active"))
        env.insert(QStringLiteral("OMP_WAIT_POLICY"), policy);
    else if (policy.startsWith(QLatin1String("spin")))
        env.insert(QStringLiteral("GOMP_SPINCOUNT"), policy.mid(4).replace(QLatin1Char('k'), QStringLiteral("000")));
    return env;
}

// {probe_ms, median_ms} of one child; nullopt when it failed.
std::optional<std::pair<double, double>> measureChild(const QString& policy)
{
    QProcess child;
    child.setProcessEnvironment(policyEnvironment(policy));
    QStringList arguments{QStringLiteral("--measure"), QStringLiteral("--model=") + inputs().model,
                          QStringLiteral("--wav=") + inputs().wav};
    if (policy.contains(QLatin1Char('@')))
        arguments << QStringLiteral("--threads=") + policy.section(QLatin1Char('@'), 1);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(600000) || child.exitCode() != 0)
        return std::nullopt;
    const QStringList parts = QString::fromLatin1(child.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
    if (parts.size() != 2)
        return std::nullopt;
    return std::pair{parts[0].toDouble(), parts[1].toDouble()};
}

void BM_ThreadingUnderLoad(benchmark::State& state)
{
    struct Row {
        std::vector<double> calm, hog, calmProbe, hogProbe;
    };
    std::map<QString, Row> rows;
    QStringList loads;
    for (auto _ : state) {
        for (int round = 0; round < inputs().rounds; ++round) {
            // Calm and hogged alternate their order, and so do the policies.
            QStringList order = inputs().policies;
            if (round % 2)
                std::reverse(order.begin(), order.end());
            for (const bool hogged : {round % 2 == 1, round % 2 == 0}) {
                std::optional<CpuHog> hog;
                if (hogged)
                    hog.emplace();
                for (const QString& policy : order) {
                    const auto m = measureChild(policy);
                    if (!m) {
                        state.SkipWithError(("a measuring run failed: " + policy).toStdString().c_str());
                        return;
                    }
                    std::fprintf(stderr, "%s %s: probe %.0f ms, transcription %.0f ms, load %s\n", qPrintable(policy),
                                 hogged ? "hog" : "calm", m->first, m->second, qPrintable(loadAverage()));
                    Row& row = rows[policy];
                    (hogged ? row.hog : row.calm).push_back(m->second);
                    (hogged ? row.hogProbe : row.calmProbe).push_back(m->first);
                }
                loads << QStringLiteral("%1:%2").arg(hogged ? QStringLiteral("hog") : QStringLiteral("calm"), loadAverage());
            }
        }
    }
    const double defaultCalm = median(rows[inputs().policies.front()].calm);
    std::fprintf(stderr, "\npolicy      calm_ms  hog_ms  share  hog*share/calm (goal<=1.5)  calm/first (goal<=1.05)\n");
    for (const QString& policy : inputs().policies) {
        const Row& row = rows[policy];
        const double calm = median(row.calm), hogged = median(row.hog);
        const double share = median(row.calmProbe) / std::max(1.0, median(row.hogProbe));
        const double normalised = hogged * share / std::max(1.0, calm);
        std::fprintf(stderr, "%-10s %8.0f %7.0f %6.2f %10.2f %26.3f\n", qPrintable(policy), calm, hogged, share,
                     normalised, calm / std::max(1.0, defaultCalm));
        const std::string key = policy.toStdString();
        state.counters[key + "_calm_ms"] = calm;
        state.counters[key + "_hog_ms"] = hogged;
        state.counters[key + "_share"] = share;
        state.counters[key + "_hog_x_share_over_calm"] = normalised;
    }
    std::fprintf(stderr, "load averages (1 min) after each phase: %s\n\n", qPrintable(loads.join(QLatin1Char(' '))));
}

// Stretches nothing and shrinks every delay by `divisor` (1: the real deadline).
class ShrunkScheduler : public QtScheduler {
public:
    explicit ShrunkScheduler(int divisor) : m_divisor(divisor) {}
    TimerId schedule(std::chrono::milliseconds delay, std::function<void()> work, bool repeating) override
    {
        return QtScheduler::schedule(delay / m_divisor, std::move(work), repeating);
    }

private:
    int m_divisor;
};

struct DictationRun {
    double peakRss = 0;
    int peakThreads = 0;
    int timedOut = 0;
    int busyAfterLast = 0;  // decoding states still held 100 ms after the last answer
    double cpuAfterLast = 0; // CPU seconds the process used in the second after it
    double totalMs = 0;
    int threadsAtRest = 0; // a second after the last answer
};

DictationRun dictate(int count, int divisor)
{
    ShrunkScheduler clock(divisor);
    std::shared_ptr<WhisperSpeechEngine> whisper;
    LocalTranscriptionService service(
        [&whisper](const QString&, const QString&) {
            SpeechEngineLoad load = WhisperSpeechEngine::load(inputs().model);
            whisper = std::static_pointer_cast<WhisperSpeechEngine>(load.engine);
            return load;
        },
        [] { return QStringLiteral("en"); }, inputs().scratch.filePath(QStringLiteral("models")), clock);
    service.preload();
    while (!service.isReady())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

    DictationRun run;
    QElapsedTimer total;
    total.start();
    for (int i = 0; i < count; ++i) {
        bool answered = false;
        service.transcribe(inputs().wav, [&](const OnDeviceTranscriptionOutcome& o) {
            answered = true;
            run.timedOut += o.error == LocalTranscriptionError::timeout;
        });
        while (!answered)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    run.totalMs = static_cast<double>(total.nsecsElapsed()) / 1e6;
    QElapsedTimer after;
    after.start();
    while (after.elapsed() < 100)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    run.busyAfterLast = whisper->stateCounts().busy;
    const double cpuBefore = cpuSecondsOfProcess();
    QThread::msleep(1000);
    run.cpuAfterLast = cpuSecondsOfProcess() - cpuBefore;
    return run;
}

// Child: one phase of dictations; its figures on one stdout line, then it
// stays (for its parent to read its peak memory) until its stdin closes.
[[noreturn]] void runDictations(int count, int divisor)
{
    const DictationRun run = dictate(count, divisor);
    std::printf("result %d %d %.3f %.1f\n", run.timedOut, run.busyAfterLast, run.cpuAfterLast, run.totalMs);
    std::fflush(stdout);
    char ignored[64];
    while (::read(STDIN_FILENO, ignored, sizeof ignored) > 0) {
    }
    std::_Exit(0);
}

// One phase in a child process, watched from outside; nullopt when it failed.
std::optional<DictationRun> dictateInChild(int count, int divisor)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--dictate=%1").arg(count), QStringLiteral("--divisor=%1").arg(divisor),
                 QStringLiteral("--model=") + inputs().model, QStringLiteral("--wav=") + inputs().wav});
    if (!child.waitForStarted(10000))
        return std::nullopt;
    const qint64 pid = child.processId();
    DictationRun run;
    QByteArray out;
    QElapsedTimer limit;
    limit.start();
    while (!out.contains('\n') && child.state() == QProcess::Running && limit.elapsed() < 900000) {
        run.peakThreads = std::max(run.peakThreads, static_cast<int>(BenchSupport::statusNumber(pid, "Threads:")));
        ::usleep(500);
        if (child.bytesAvailable() || child.waitForReadyRead(0))
            out += child.readAllStandardOutput();
    }
    run.peakRss = BenchSupport::statusNumber(pid, "VmHWM:") / 1024.0;
    const int threadsAtRest = static_cast<int>(BenchSupport::statusNumber(pid, "Threads:"));
    child.closeWriteChannel();
    child.waitForFinished(10000);
    const QStringList parts = QString::fromLatin1(out).trimmed().split(QLatin1Char(' '));
    if (parts.size() != 5 || parts[0] != QLatin1String("result") || run.peakRss <= 0)
        return std::nullopt;
    run.timedOut = parts[1].toInt();
    run.busyAfterLast = parts[2].toInt();
    run.cpuAfterLast = parts[3].toDouble();
    run.totalMs = parts[4].toDouble();
    run.threadsAtRest = threadsAtRest;
    return run;
}

// Peak memory and threads of ten dictations against one's.
constexpr double kGoalRatio = 1.2;

void BM_DictationsUnderLoad(benchmark::State& state)
{
    const int divisor = static_cast<int>(state.range(0));
    DictationRun one, ten;
    for (auto _ : state) {
        CpuHog hog;
        const auto first = dictateInChild(1, divisor);
        const auto second = dictateInChild(10, divisor);
        if (!first || !second) {
            state.SkipWithError("a dictating child failed");
            return;
        }
        one = *first;
        ten = *second;
    }
    state.counters["one_peak_rss_MB"] = one.peakRss;
    state.counters["ten_peak_rss_MB"] = ten.peakRss;
    state.counters["one_peak_threads"] = one.peakThreads;
    state.counters["ten_peak_threads"] = ten.peakThreads;
    state.counters["rss_ratio"] = ten.peakRss / std::max(1.0, one.peakRss);
    state.counters["threads_ratio"] = static_cast<double>(ten.peakThreads) / std::max(1, one.peakThreads);
    state.counters["one_threads_at_rest"] = one.threadsAtRest;
    state.counters["ten_threads_at_rest"] = ten.threadsAtRest;
    state.counters["timed_out_of_10"] = ten.timedOut;
    state.counters["busy_after_last"] = ten.busyAfterLast;
    state.counters["cpu_s_in_1s_after_last"] = ten.cpuAfterLast;
    state.counters["ten_total_ms"] = ten.totalMs;
    state.counters["goal_ratio"] = kGoalRatio;
    // With the real deadline a machine that can finish them finishes all ten;
    // with every deadline cut short each is abandoned on purpose.
    const bool met = ten.peakRss / std::max(1.0, one.peakRss) <= kGoalRatio
        && static_cast<double>(ten.peakThreads) / std::max(1, one.peakThreads) <= kGoalRatio && ten.busyAfterLast == 0
        && (divisor != 1 || ten.timedOut == 0);
    state.SetLabel(QStringLiteral("%1, deadline /%2, load %3")
                       .arg(met ? QStringLiteral("within goal") : QStringLiteral("OVER GOAL"))
                       .arg(divisor)
                       .arg(loadAverage())
                       .toStdString());
}

void quietWhisper(ggml_log_level, const char*, void*) {}

} // namespace

int main(int argc, char** argv)
{
    // The engine's threading in this process too: sleeping workers unless the
    // environment chose, asked for as the engine does (WorkerWaitPolicy/WorkerWaitPolicy.h):
    // the thread runtime reads it only as the program starts. Children get theirs in policyEnvironment().
    if (!std::getenv("OMP_WAIT_POLICY") && ::setenv("OMP_WAIT_POLICY", "passive", 0) == 0)
        ::execv("/proc/self/exe", argv);
    std::vector<char*> rest;
    bool measure = false;
    int dictations = 0, divisor = 1;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* flag) { return QString::fromStdString(arg.substr(std::strlen(flag))); };
        if (arg.rfind("--hog=", 0) == 0)
            runHog(value("--hog=").toInt());
        else if (arg == "--measure")
            measure = true;
        else if (arg.rfind("--dictate=", 0) == 0)
            dictations = value("--dictate=").toInt();
        else if (arg.rfind("--divisor=", 0) == 0)
            divisor = std::max(1, value("--divisor=").toInt());
        else if (arg.rfind("--model=", 0) == 0)
            inputs().model = value("--model=");
        else if (arg.rfind("--threads=", 0) == 0)
            WhisperSpeechEngine::setThreadCount(value("--threads=").toInt());
        else if (arg.rfind("--wav=", 0) == 0)
            inputs().wav = value("--wav=");
        else if (arg.rfind("--rounds=", 0) == 0)
            inputs().rounds = std::max(1, value("--rounds=").toInt());
        else if (arg.rfind("--policies=", 0) == 0)
            inputs().policies = value("--policies=").split(QLatin1Char(','));
        else if (arg.rfind("--hog-cap=", 0) == 0)
            inputs().hogCapSeconds = std::max(10, value("--hog-cap=").toInt());
        else
            rest.push_back(argv[i]);
    }
    const auto xdg = BenchSupport::useTemporaryXdg();
    QCoreApplication app(argc, argv);
    whisper_log_set(quietWhisper, nullptr);
    if (measure)
        runMeasure();
    if (dictations > 0)
        runDictations(dictations, divisor);
    if (inputs().model.isEmpty()) {
        inputs().model = inputs().scratch.filePath(QStringLiteral("tiny-shape.bin"));
        TinyWhisperModel::Options options;
        options.shape = TinyWhisperModel::Shape::tiny();
        options.multilingual = true;
        options.words = QStringLiteral("one two three four five six seven eight").split(QLatin1Char(' '));
        TinyWhisperModel::write(inputs().model, options);
    }
    if (inputs().wav.isEmpty()) {
        inputs().wav = inputs().scratch.filePath(QStringLiteral("speech.wav"));
        TestAudio::writeWav(inputs().wav, TestAudio::tone(5.0));
    }
    benchmark::RegisterBenchmark("BM_ThreadingUnderLoad", BM_ThreadingUnderLoad)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DictationsUnderLoad", BM_DictationsUnderLoad)
        ->Arg(1)
        ->Arg(40)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    return BenchSupport::runIn(app, static_cast<int>(rest.size()), rest.data());
}
