// Engine start to "OrvaneEngine ready!" (median and minimum over runs; goal:
// median at most 150 ms) and the engine's resident memory once idle, each also
// against the floor measured in the same run, turn about: an empty program with
// a QGuiApplication and a QQmlEngine linked to the same Qt modules (goal: both
// ratios at most 1.5). Runs the real binary on a private session bus with
// throw-away XDG folders; needs an X display (run under desktop-session.sh).
// The model download points at a closed local port, so the launch preload
// fails at once instead of fetching; the engine's memory is read once it did.
// A third figure: the click on the status item of an idle engine until the
// panel is on the display, the first opening (which builds the panel) beside
// a later one, each with the main thread's CPU time it took.
// Wall time follows the machine's load; the main thread's CPU time until
// "ready" (from the scheduler's own account) is reported beside it, with the
// load, so a run on a busy machine still compares the two programs' work.

#include "UI/PopoverPanel.h"
#include "support/BenchSupport.h"
#include "support/EngineProcess.h"
#include "support/PrivateBus.h"
#include "support/StatusNotifierHost.h"
#include "support/X11Windows.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

constexpr double kGoalMedianMs = 150.0;
constexpr double kGoalFloorRatio = 1.5;
constexpr double kGoalFirstOpenMs = 100.0;
constexpr qint64 kReadyTimeoutMs = 10000;
const QString kReadyLine = QStringLiteral("OrvaneEngine ready!");
const QString kDownloadFailed = QStringLiteral("download failed");

struct FloorRun {
    double readyMs = -1;
    double mainCpuMs = -1;
    double idleRssMb = -1;
};

// Time the process's main thread has run on a CPU so far.
double mainThreadCpuMs(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/task/%1/schedstat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    return f.readAll().split(' ').first().toDouble() / 1e6;
}

double loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').first().toDouble() : -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One start of the floor program: until it prints "ready", then its memory once settled.
FloorRun runFloor(const QProcessEnvironment& env)
{
    FloorRun run;
    QProcess floor;
    floor.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    floor.start(QStringLiteral(ORVANE_STARTUP_FLOOR), {});
    QByteArray out;
    while (!out.contains("ready") && t.elapsed() < kReadyTimeoutMs && floor.state() != QProcess::NotRunning) {
        floor.waitForReadyRead(1);
        out += floor.readAllStandardOutput();
    }
    if (out.contains("ready")) {
        run.readyMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
        run.mainCpuMs = mainThreadCpuMs(floor.processId());
        QThread::msleep(500);
        run.idleRssMb = BenchSupport::residentMb(floor.processId());
    }
    floor.kill();
    floor.waitForFinished();
    return run;
}

// Skips the benchmark when the engine is not built.
bool engineBuilt(benchmark::State& state)
{
    if (QFileInfo(EngineProcess::enginePath()).isExecutable())
        return true;
    state.SkipWithError(("no engine at " + EngineProcess::enginePath()).toStdString().c_str());
    return false;
}

// The bus's environment with the launch's model download pointed at a closed port.
QProcessEnvironment engineEnvironment(const PrivateBus& bus)
{
    QProcessEnvironment env = bus.environment();
    env.insert(QStringLiteral("ORVANE_MODEL_BASE_URL"), QStringLiteral("http://127.0.0.1:9"));
    return env;
}

void BM_EngineStartToReady(benchmark::State& state)
{
    if (!engineBuilt(state))
        return;
    PrivateBus bus;
    const QProcessEnvironment env = engineEnvironment(bus);
    std::vector<double> readyMs;
    std::vector<double> floorMs;
    std::vector<double> cpuMs;
    std::vector<double> floorCpuMs;
    const double loadBefore = loadAverage();
    double idleRssMb = -1;
    double floorRssMb = -1;
    for (auto _ : state) {
        state.PauseTiming();
        const FloorRun floor = runFloor(env);
        if (floor.readyMs < 0) {
            state.SkipWithError("the floor program never printed \"ready\"");
            return;
        }
        floorMs.push_back(floor.readyMs);
        floorCpuMs.push_back(floor.mainCpuMs);
        floorRssMb = floor.idleRssMb;
        state.ResumeTiming();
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
        cpuMs.push_back(mainThreadCpuMs(engine.pid()));
        if (!ready) {
            state.SkipWithError("the engine never logged \"OrvaneEngine ready!\"");
            return;
        }
        state.SetIterationTime(ms / 1e3);
        readyMs.push_back(ms);
        state.PauseTiming();
        // Idle means after the launch's model download gave up: whatever that
        // attempt mapped counts.
        QElapsedTimer download;
        download.start();
        while (!EngineProcess::logMessages().filter(kDownloadFailed).size() && download.elapsed() < kReadyTimeoutMs)
            QThread::msleep(5);
        QThread::msleep(500); // let it settle before reading its memory
        idleRssMb = BenchSupport::residentMb(engine.pid());
        engine.terminate();
        state.ResumeTiming();
    }
    const double readyMedian = median(readyMs);
    const double floorMedian = median(floorMs);
    const double readyRatio = readyMedian / floorMedian;
    const double cpuRatio = median(cpuMs) / median(floorCpuMs);
    const double rssRatio = floorRssMb > 0 ? idleRssMb / floorRssMb : 0;
    state.counters["ready_median_ms"] = readyMedian;
    state.counters["ready_min_ms"] = *std::min_element(readyMs.begin(), readyMs.end());
    state.counters["main_cpu_ms"] = median(cpuMs);
    state.counters["floor_main_cpu_ms"] = median(floorCpuMs);
    state.counters["main_cpu_ratio"] = cpuRatio;
    state.counters["load_avg"] = (loadBefore + loadAverage()) / 2;
    state.counters["goal_median_ms"] = kGoalMedianMs;
    state.counters["idle_rss_MB"] = idleRssMb;
    state.counters["floor_median_ms"] = floorMedian;
    state.counters["floor_rss_MB"] = floorRssMb;
    state.counters["ready_ratio"] = readyRatio;
    state.counters["rss_ratio"] = rssRatio;
    state.counters["goal_ratio"] = kGoalFloorRatio;
    const bool within = readyMedian <= kGoalMedianMs && readyRatio <= kGoalFloorRatio && rssRatio <= kGoalFloorRatio;
    state.SetLabel(within ? "within goal" : "OVER GOAL");
}
BENCHMARK(BM_EngineStartToReady)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

struct PanelOpening {
    double ms = -1;        // from the status item's click until the panel is mapped
    double mainCpuMs = -1; // the engine's main thread on a CPU meanwhile
};

PanelOpening clickToPanel(StatusNotifierHost& host, const QString& item, X11Windows& windows, qint64 pid)
{
    PanelOpening opening;
    const double cpuBefore = mainThreadCpuMs(pid);
    QElapsedTimer t;
    t.start();
    host.activate(item);
    while (!windows.find(QStringLiteral("Orvane")) && t.elapsed() < kReadyTimeoutMs)
        QThread::usleep(500);
    if (t.elapsed() < kReadyTimeoutMs) {
        opening.ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
        opening.mainCpuMs = mainThreadCpuMs(pid) - cpuBefore;
    }
    return opening;
}

// The panel is built at its first opening, not at start-up: the click on the
// status item of an idle engine until the panel is on the display, the first
// opening (goal: at most 100 ms) beside a later one.
void BM_EngineIdleToFirstPanelOpen(benchmark::State& state)
{
    if (!engineBuilt(state))
        return;
    PrivateBus bus;
    StatusNotifierHost host(bus.address());
    X11Windows windows(qgetenv("DISPLAY"));
    if (!host.isRunning() || !windows.isOpen()) {
        state.SkipWithError("needs the test desktop");
        return;
    }
    const QProcessEnvironment env = engineEnvironment(bus);
    std::vector<double> firstMs;
    std::vector<double> laterMs;
    std::vector<double> firstCpuMs;
    std::vector<double> laterCpuMs;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(EngineProcess::debugLogPath());
        EngineProcess engine(env);
        engine.start();
        const QString item = EngineProcess::waitForLogLine(kReadyLine) ? host.waitForItemOf(engine.pid()) : QString();
        if (item.isEmpty()) {
            state.SkipWithError("the engine's status item never came");
            return;
        }
        QThread::msleep(500); // idle, as a user's first click finds it
        state.ResumeTiming();
        const PanelOpening first = clickToPanel(host, item, windows, engine.pid());
        state.PauseTiming();
        host.activate(item); // closes it
        QThread::msleep(PopoverPanel::kReopenGuardMs + 200);
        const PanelOpening later = clickToPanel(host, item, windows, engine.pid());
        engine.terminate();
        state.ResumeTiming();
        if (first.ms < 0 || later.ms < 0) {
            state.SkipWithError("the panel never appeared");
            return;
        }
        state.SetIterationTime(first.ms / 1e3);
        firstMs.push_back(first.ms);
        firstCpuMs.push_back(first.mainCpuMs);
        laterMs.push_back(later.ms);
        laterCpuMs.push_back(later.mainCpuMs);
    }
    state.counters["first_open_median_ms"] = median(firstMs);
    state.counters["first_open_max_ms"] = *std::max_element(firstMs.begin(), firstMs.end());
    state.counters["first_open_main_cpu_ms"] = median(firstCpuMs);
    state.counters["later_open_median_ms"] = median(laterMs);
    state.counters["later_open_main_cpu_ms"] = median(laterCpuMs);
    state.counters["load_avg"] = loadAverage();
    state.SetLabel(median(firstMs) <= kGoalFirstOpenMs ? "within goal" : "OVER GOAL");
}
BENCHMARK(BM_EngineIdleToFirstPanelOpen)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    const auto xdg = BenchSupport::useTemporaryXdg();
    QCoreApplication app(argc, argv);
    return BenchSupport::runIn(app, argc, argv);
}
