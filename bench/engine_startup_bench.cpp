// Engine start to "OrvaneEngine ready!" (median and minimum over runs; goal:
// median at most 150 ms) and the engine's resident memory once idle. Runs the
// real binary on a private session bus with throw-away XDG folders; needs an
// X display (run under desktop-session.sh). The model download points at a
// closed local port, so the launch preload fails at once instead of fetching.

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

#include <algorithm>
#include <vector>

namespace {

constexpr double kGoalMedianMs = 150.0;
constexpr qint64 kReadyTimeoutMs = 10000;
const QString kReadyLine = QStringLiteral("OrvaneEngine ready!");

void BM_EngineStartToReady(benchmark::State& state)
{
    if (!QFileInfo(EngineProcess::enginePath()).isExecutable()) {
        state.SkipWithError(("no engine at " + EngineProcess::enginePath()).toStdString().c_str());
        return;
    }
    PrivateBus bus;
    QProcessEnvironment env = bus.environment();
    env.insert(QStringLiteral("ORVANE_MODEL_BASE_URL"), QStringLiteral("http://127.0.0.1:9"));
    std::vector<double> readyMs;
    double idleRssMb = -1;
    for (auto _ : state) {
        QFile::remove(EngineProcess::debugLogPath());
        EngineProcess engine(env);
        QElapsedTimer t;
        t.start();
        engine.start();
        bool ready = false;
        while (!(ready = EngineProcess::logMessages().contains(kReadyLine)) && t.elapsed() < kReadyTimeoutMs
               && engine.isRunning())
            QThread::usleep(500);
        const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
        if (!ready) {
            state.SkipWithError("the engine never logged \"OrvaneEngine ready!\"");
            return;
        }
        state.SetIterationTime(ms / 1e3);
        readyMs.push_back(ms);
        state.PauseTiming();
        QThread::msleep(500); // let it settle before reading its memory
        idleRssMb = BenchSupport::residentMb(engine.pid());
        engine.terminate();
        state.ResumeTiming();
    }
    std::sort(readyMs.begin(), readyMs.end());
    const double median = readyMs[readyMs.size() / 2];
    state.counters["ready_median_ms"] = median;
    state.counters["ready_min_ms"] = readyMs.front();
    state.counters["goal_median_ms"] = kGoalMedianMs;
    state.counters["idle_rss_MB"] = idleRssMb;
    state.SetLabel(median <= kGoalMedianMs ? "within goal" : "OVER GOAL");
}
BENCHMARK(BM_EngineStartToReady)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    const auto xdg = BenchSupport::useTemporaryXdg();
    QCoreApplication app(argc, argv);
    return BenchSupport::runIn(app, argc, argv);
}
