// Engine start to "OrvaneEngine ready!" with an empty history beside the same
// start with a long one (50 transcripts and 10,000 failed dictations, 2.4 MB
// of history.json), turn about (15 pairs), so each pair is taken at nearly the same
// load (goal: the long history's start at most 1.1x the empty one's). The
// engine is started as users start it (OrvaneEngine, a process of its own,
// no proxy), on a private session bus with a data folder of its own for each
// side; the history file is written anew before each start, so every start
// reads the same file. Reported beside it: the main thread's CPU time until
// ready on each side, and when the long history's rows were read (its
// "Loaded" line), which comes after ready. Needs an X display (run under
// desktop-session.sh).

#include "EngineRig.h"
#include "Helpers/History/HistoryFile.h"
#include "support/BenchSupport.h"
#include "support/EngineProcess.h"
#include "support/PrivateBus.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr double kGoalRatio = 1.1;
constexpr qint64 kReadyTimeoutMs = 20000;
constexpr int kTranscripts = 50;
constexpr int kFailed = 10'000;
const QString kReadyLine = QStringLiteral("OrvaneEngine ready!");

// The long history, as the engine leaves it: newest first, all within the days kept.
QList<HistoryEntry> longHistory()
{
    const QString sentence = QStringLiteral(
        "Thanks for the notes from this morning, I went through the draft and moved the open questions to the end. ");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QList<HistoryEntry> entries;
    for (int i = 0; i < kTranscripts + kFailed; ++i) {
        HistoryEntry e;
        e.id = QStringLiteral("%1-4B1D-4C2E-9F00-0123456789AB").arg(i, 8, 16, QLatin1Char('0')).toUpper();
        e.timestamp = now.addSecs(-5 * (i + 1));
        e.durationSeconds = 12.0;
        if (i < kTranscripts) {
            e.text = sentence + sentence.left(40 + i);
            e.status = HistoryEntry::Status::success;
            e.formatted = i % 2 == 0;
        } else {
            e.text = HistoryEntry::failedPlaceholder();
            e.status = HistoryEntry::Status::failed;
        }
        entries.append(e);
    }
    return entries;
}

struct Start {
    double readyMs = -1;
    double mainCpuMs = -1;
    double loadedMs = -1; // when the "Loaded" line came, for a history that has one
};

Start startOnce(const QProcessEnvironment& env, const QString& dataHome, const QList<HistoryEntry>& history)
{
    Start run;
    QDir(dataHome).removeRecursively();
    QDir().mkpath(dataHome + QStringLiteral("/Orvane"));
    if (!history.isEmpty()) {
        HistoryFile file(dataHome + QStringLiteral("/Orvane/history.json"));
        file.save(history);
        file.flush();
    }
    QProcessEnvironment own = env;
    own.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    QFile::remove(EngineProcess::debugLogPath());
    EngineProcess engine(own);
    QElapsedTimer t;
    t.start();
    engine.start();
    bool ready = false;
    while (!(ready = EngineProcess::logMessages().contains(kReadyLine)) && t.elapsed() < kReadyTimeoutMs
           && engine.isRunning())
        QThread::usleep(500);
    if (!ready)
        return run;
    run.readyMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
    run.mainCpuMs = EngineRig::mainThreadCpuMs(engine.pid());
    if (!history.isEmpty()) {
        const QString loaded = QStringLiteral("ClipboardHistory: Loaded %1 entries").arg(history.size());
        while (!EngineProcess::logMessages().contains(loaded) && t.elapsed() < kReadyTimeoutMs)
            QThread::usleep(500);
        if (EngineProcess::logMessages().contains(loaded))
            run.loadedMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
    }
    engine.terminate();
    return run;
}

void BM_StartWithLongHistory(benchmark::State& state)
{
    if (!QFileInfo(EngineProcess::enginePath()).isExecutable()) {
        state.SkipWithError(("no engine at " + EngineProcess::enginePath()).toStdString().c_str());
        return;
    }
    PrivateBus bus;
    QProcessEnvironment env = bus.environment();
    env.insert(QStringLiteral("ORVANE_MODEL_BASE_URL"), QStringLiteral("http://127.0.0.1:9"));
    env.remove(QStringLiteral("ORVANE_PROXY_BASE"));
    env.remove(QStringLiteral("OMP_WAIT_POLICY")); // as users have it
    QTemporaryDir homes;
    const QList<HistoryEntry> history = longHistory();
    std::vector<double> emptyMs, longMs, pairRatios, emptyCpu, longCpu, loadedMs;
    const double loadBefore = EngineRig::loadAverage();
    for (auto _ : state) {
        // Turn about: which side goes first alternates too.
        const bool longFirst = emptyMs.size() % 2 == 1;
        Start empty, full;
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == longFirst)
                full = startOnce(env, homes.filePath(QStringLiteral("long")), history);
            else
                empty = startOnce(env, homes.filePath(QStringLiteral("empty")), {});
        }
        if (empty.readyMs < 0 || full.readyMs < 0) {
            state.SkipWithError("the engine never logged \"OrvaneEngine ready!\"");
            return;
        }
        state.SetIterationTime(full.readyMs / 1e3);
        emptyMs.push_back(empty.readyMs);
        longMs.push_back(full.readyMs);
        pairRatios.push_back(full.readyMs / empty.readyMs);
        emptyCpu.push_back(empty.mainCpuMs);
        longCpu.push_back(full.mainCpuMs);
        if (full.loadedMs >= 0)
            loadedMs.push_back(full.loadedMs);
    }
    const double ratio = BenchSupport::median(longMs) / BenchSupport::median(emptyMs);
    state.counters["history_bytes"] = QFileInfo(homes.filePath(QStringLiteral("long/Orvane/history.json"))).size();
    state.counters["empty_ready_ms"] = BenchSupport::median(emptyMs);
    state.counters["long_ready_ms"] = BenchSupport::median(longMs);
    state.counters["ready_ratio"] = ratio;
    state.counters["pair_ratio_median"] = BenchSupport::median(pairRatios);
    state.counters["empty_main_cpu_ms"] = BenchSupport::median(emptyCpu);
    state.counters["long_main_cpu_ms"] = BenchSupport::median(longCpu);
    state.counters["long_rows_read_ms"] = loadedMs.empty() ? -1 : BenchSupport::median(loadedMs);
    state.counters["goal_ratio"] = kGoalRatio;
    state.counters["load_avg"] = (loadBefore + EngineRig::loadAverage()) / 2;
    state.SetLabel(ratio <= kGoalRatio ? "within goal" : "OVER GOAL");
}
BENCHMARK(BM_StartWithLongHistory)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    const auto xdg = BenchSupport::useTemporaryXdg();
    QCoreApplication app(argc, argv);
    return BenchSupport::runIn(app, argc, argv);
}
