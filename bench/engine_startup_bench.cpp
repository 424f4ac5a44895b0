// Engine start to "OrvaneEngine ready!" and the engine's memory after 10 s
// idle, each beside the floor measured in the same run, turn about: an empty
// program with a QGuiApplication and a QQmlEngine linked to the same Qt
// modules (goal: start -> ready at most 2.0x the floor, idle RSS at most 1.6x;
// PSS, from /proc/<pid>/smaps_rollup, beside it). Configurations: the fake
// proxy (a process of its own) named by ORVANE_PROXY_BASE, or none; and the
// user's own key, in the settings file as a session without a keyring keeps
// it, or none.
// The engine is started as users start it: OrvaneEngine, which hands its
// process to the engine's program beside it with sleeping workers asked for.
// /2, for reference: the engine's program started directly, without a proxy,
// which has to start itself a second time to ask for them (every start paid
// that before OrvaneEngine did it).
// Both sessions are measured, one run each: a plain one (the display and a
// session bus, nothing else: no keyring, no sound server, no accessibility
// bus) and, with ORVANE_DESKTOP_WM=1, a full desktop (window manager,
// compositor, keyring, sound server, the accessibility bus on).
// Also: how often an idle engine wakes, with and without a proxy (goal: at
// most 0.2 times a second), from its threads' voluntary context switches.
// Runs the real binary on a private session bus with throw-away XDG folders;
// needs an X display (run under desktop-session.sh). The model download
// points at a closed local port, so the launch preload fails at once instead
// of fetching. The floor idles beside the engine for the same 10 s, so each
// shares its libraries' pages with the other in the PSS alike.
// A third figure: the click on the status item of an idle engine until the
// panel is on the display, the first opening (which builds the panel) beside
// a later one, each with the main thread's CPU time it took.
// Floor and engine start turn about, so each engine start has a floor start
// beside it at nearly the same load: the median of those pairs' ratios is
// reported beside the ratio of the two medians (the goal's figure), the first
// steadier when the load drifts during the run, the second when one start of
// a pair is caught by a spike. Both sides' "ready" is seen at once: the
// floor's on its output pipe, the engine's in its debug log, which it writes
// line by line without buffering, read every 0.5 ms.
// Wall time follows the machine's load; the main thread's CPU time until
// "ready" (from the scheduler's own account) is reported beside it, with the
// load, so a run on a busy machine still compares the two programs' work.

#include "EngineRig.h"
#include "UI/StatusBar/PopoverPanel.h"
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
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <vector>

namespace {

constexpr double kGoalStartRatio = 2.0;
constexpr double kGoalMemoryRatio = 1.6;
constexpr int kIdleMs = 10000;
constexpr double kGoalFirstOpenMs = 100.0;
constexpr qint64 kReadyTimeoutMs = 10000;
const QString kReadyLine = QStringLiteral("OrvaneEngine ready!");

struct Memory {
    double rssMb = -1;
    double pssMb = -1;
};

Memory memoryOf(qint64 pid) { return {EngineRig::rollupMb(pid, "Rss:"), EngineRig::rollupMb(pid, "Pss:")}; }

struct FloorRun {
    double readyMs = -1;
    double mainCpuMs = -1;
};


double median(std::vector<double> values) { return EngineRig::spread(std::move(values)).median; }

// One start of `floor`: until it prints "ready"; it idles on until killed.
FloorRun runFloor(QProcess& floor, const QProcessEnvironment& env)
{
    FloorRun run;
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
        run.mainCpuMs = EngineRig::mainThreadCpuMs(floor.processId());
    }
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

// The session the bench runs in: a full desktop (ORVANE_DESKTOP_WM=1: a
// window manager, a compositor, the keyring, the sound server, and the
// accessibility bus on for every program, as with a screen reader) or a plain
// one (the display and a session bus only). Floor and engine get the same.
bool fullDesktop() { return qEnvironmentVariable("ORVANE_DESKTOP_WM") == QLatin1String("1"); }

// A plain session's bus starts nothing on demand: no keyring, no accessibility bus.
std::unique_ptr<PrivateBus> sessionBus()
{
    if (fullDesktop())
        return std::make_unique<PrivateBus>();
    return std::make_unique<PrivateBus>(PrivateBus::Accessibility::None, PrivateBus::Keyring::None);
}

// The bus's environment with the launch's model download pointed at a closed
// port; in a plain session, with no sound server and no accessibility bus to
// find either.
QProcessEnvironment engineEnvironment(const PrivateBus& bus)
{
    QProcessEnvironment env = bus.environment();
    env.insert(QStringLiteral("ORVANE_MODEL_BASE_URL"), QStringLiteral("http://127.0.0.1:9"));
    env.remove(QStringLiteral("OMP_WAIT_POLICY")); // as users have it
    if (!fullDesktop()) {
        env.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
        env.remove(QStringLiteral("NO_AT_BRIDGE"));
        env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
        env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/orvane-bench-no-sound-server"));
        env.insert(QStringLiteral("PULSE_AUTOSPAWN"), QStringLiteral("no"));
    }
    return env;
}

// The user's own key, where a session without a keyring keeps it (the
// settings file), or none.
void keepOwnKey(bool withKey)
{
    Defaults& defaults = AppSettings::shared().defaults();
    if (withKey)
        defaults.set(QStringLiteral("apiKey"), QStringLiteral("gsk_bench_key_0123456789abcdefghijklmnopqrstuvwxyz"));
    else
        defaults.remove(QStringLiteral("apiKey"));
    defaults.synchronize();
}

// With the fake proxy named in `env` (started into `proxy`), or with none;
// false, and the benchmark skipped, when the proxy does not start.
bool withProxyOrNot(benchmark::State& state, bool withProxy, QProcessEnvironment& env,
                    std::unique_ptr<EngineRig::ProxyProcess>& proxy)
{
    if (!withProxy) {
        env.remove(QStringLiteral("ORVANE_PROXY_BASE"));
        return true;
    }
    proxy = std::make_unique<EngineRig::ProxyProcess>();
    if (!proxy->isRunning()) {
        state.SkipWithError("fake_proxy did not start (build the tests' tools)");
        return false;
    }
    env.insert(QStringLiteral("ORVANE_PROXY_BASE"), proxy->baseUrl());
    return true;
}

// First argument: 1 with the fake proxy named by ORVANE_PROXY_BASE, 0
// without; 2 without, the engine's program started directly. Second: 1 with
// the user's own key, 0 without.
void BM_EngineStartToReady(benchmark::State& state)
{
    if (!engineBuilt(state))
        return;
    const bool withProxy = state.range(0) == 1;
    const bool programDirectly = state.range(0) == 2;
    const bool withKey = state.range(1) == 1;
    keepOwnKey(withKey);
    const std::unique_ptr<PrivateBus> bus = sessionBus();
    QProcessEnvironment env = engineEnvironment(*bus);
    std::unique_ptr<EngineRig::ProxyProcess> proxy;
    if (!withProxyOrNot(state, withProxy, env, proxy))
        return;
    std::vector<double> readyMs, floorMs, pairRatios, cpuMs, floorCpuMs, rss, pss, floorRss, floorPss;
    const double loadBefore = EngineRig::loadAverage();
    for (auto _ : state) {
        state.PauseTiming();
        QProcess floor;
        const FloorRun floorRun = runFloor(floor, env);
        if (floorRun.readyMs < 0) {
            state.SkipWithError("the floor program never printed \"ready\"");
            return;
        }
        floorMs.push_back(floorRun.readyMs);
        floorCpuMs.push_back(floorRun.mainCpuMs);
        state.ResumeTiming();
        QFile::remove(EngineProcess::debugLogPath());
        EngineProcess engine(env, {}, programDirectly ? EngineProcess::programPath() : EngineProcess::enginePath());
        QElapsedTimer t;
        t.start();
        engine.start();
        bool ready = false;
        while (!(ready = EngineProcess::logMessages().contains(kReadyLine)) && t.elapsed() < kReadyTimeoutMs
               && engine.isRunning())
            QThread::usleep(500);
        const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
        cpuMs.push_back(EngineRig::mainThreadCpuMs(engine.pid()));
        if (!ready) {
            state.SkipWithError("the engine never logged \"OrvaneEngine ready!\"");
            return;
        }
        state.SetIterationTime(ms / 1e3);
        readyMs.push_back(ms);
        pairRatios.push_back(ms / floorRun.readyMs);
        state.PauseTiming();
        // Both idle for the same 10 s (the engine's launch download gives up meanwhile).
        QThread::msleep(kIdleMs);
        const Memory ours = memoryOf(engine.pid()), theirs = memoryOf(floor.processId());
        rss.push_back(ours.rssMb);
        pss.push_back(ours.pssMb);
        floorRss.push_back(theirs.rssMb);
        floorPss.push_back(theirs.pssMb);
        engine.terminate();
        floor.kill();
        floor.waitForFinished();
        state.ResumeTiming();
    }
    const EngineRig::Spread ready = EngineRig::spread(readyMs);
    const double readyRatio = ready.median / median(floorMs);
    const double rssRatio = median(rss) / median(floorRss);
    const double pssRatio = median(pss) / median(floorPss);
    state.counters["ready_median_ms"] = ready.median;
    state.counters["ready_min_ms"] = ready.min;
    state.counters["ready_max_ms"] = ready.max;
    state.counters["floor_median_ms"] = median(floorMs);
    state.counters["ready_ratio"] = readyRatio;
    const EngineRig::Spread pairs = EngineRig::spread(pairRatios);
    state.counters["pair_ratio_median"] = pairs.median;
    state.counters["pair_ratio_min"] = pairs.min;
    state.counters["pair_ratio_max"] = pairs.max;
    state.counters["main_cpu_ms"] = median(cpuMs);
    state.counters["floor_main_cpu_ms"] = median(floorCpuMs);
    state.counters["main_cpu_ratio"] = median(cpuMs) / median(floorCpuMs);
    state.counters["idle_rss_MB"] = median(rss);
    state.counters["floor_rss_MB"] = median(floorRss);
    state.counters["rss_ratio"] = rssRatio;
    state.counters["idle_pss_MB"] = median(pss);
    state.counters["floor_pss_MB"] = median(floorPss);
    state.counters["pss_ratio"] = pssRatio;
    state.counters["goal_start_ratio"] = kGoalStartRatio;
    state.counters["goal_memory_ratio"] = kGoalMemoryRatio;
    state.counters["with_key"] = withKey ? 1 : 0;
    state.counters["load_avg"] = (loadBefore + EngineRig::loadAverage()) / 2;
    state.counters["full_desktop"] = fullDesktop() ? 1 : 0;
    const auto judged = [](double ratio, double goal) {
        return ratio <= goal ? QStringLiteral("within goal") : QStringLiteral("OVER GOAL");
    };
    state.SetLabel(QStringLiteral("%1, %2 proxy, %3 key%4: start %5x (%6), memory %7x (%8)")
                       .arg(fullDesktop() ? QStringLiteral("full desktop") : QStringLiteral("plain session"),
                            withProxy ? QStringLiteral("with") : QStringLiteral("without"),
                            withKey ? QStringLiteral("with") : QStringLiteral("without"),
                            programDirectly ? QStringLiteral(", the engine's program started directly") : QString(),
                            QString::number(readyRatio, 'f', 2), judged(readyRatio, kGoalStartRatio),
                            QString::number(rssRatio, 'f', 2), judged(rssRatio, kGoalMemoryRatio))
                       .toStdString());
}
BENCHMARK(BM_EngineStartToReady)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({2, 0})
    ->UseManualTime()
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);

// An idle engine, started as users start it, watched for 60 s from 5 s after
// it is ready (its start-up's last steps, the pill's first draw, run then; the
// threads they leave behind would end inside the window): how often it wakes (goal: at most 0.2 times a second, with a proxy
// configured as without one), threads that end counted too. Threads that woke
// are reported by name. Argument: 1 with the fake proxy (its reachability
// probe at start-up brings the engine's HTTP session up), 0 without.
void BM_IdleEngineWakeUps(benchmark::State& state)
{
    constexpr double kGoalWakeUpsPerSecond = 0.2;
    constexpr int kSettleMs = 5000;
    constexpr int kWindowMs = 60000;
    if (!engineBuilt(state))
        return;
    const bool withProxy = state.range(0) == 1;
    keepOwnKey(false);
    const std::unique_ptr<PrivateBus> bus = sessionBus();
    QProcessEnvironment env = engineEnvironment(*bus);
    std::unique_ptr<EngineRig::ProxyProcess> proxy;
    if (!withProxyOrNot(state, withProxy, env, proxy))
        return;
    const double loadBefore = EngineRig::loadAverage();
    double perSecond = -1;
    int exits = 0;
    std::map<QString, long> woke;
    for (auto _ : state) {
        QFile::remove(EngineProcess::debugLogPath());
        EngineProcess engine(env);
        engine.start();
        if (!EngineProcess::waitForLogLine(kReadyLine)) {
            state.SkipWithError("the engine never logged \"OrvaneEngine ready!\"");
            return;
        }
        QThread::msleep(kSettleMs);
        EngineRig::WakeUpWatch watch(engine.pid());
        QElapsedTimer t;
        t.start();
        watch.watchFor(kWindowMs);
        const double seconds = double(t.nsecsElapsed()) / 1e9;
        long total = 0;
        for (const auto& [name, count] : watch.byName()) {
            if (count > 0)
                woke[name] += count;
            total += count;
        }
        exits = watch.exits();
        perSecond = total / seconds;
        state.SetIterationTime(seconds);
        engine.terminate();
    }
    state.counters["wake_ups_per_s"] = perSecond;
    state.counters["threads_ended"] = exits;
    for (const auto& [name, count] : woke)
        state.counters["thread_" + QString(name).replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9.]+")), QStringLiteral("_")).toStdString()
                       + "_wake_ups"] = double(count);
    state.counters["goal_wake_ups_per_s"] = kGoalWakeUpsPerSecond;
    state.counters["load_avg"] = (loadBefore + EngineRig::loadAverage()) / 2;
    state.SetLabel(QStringLiteral("%1 proxy, %2")
                       .arg(withProxy ? QStringLiteral("with") : QStringLiteral("without"),
                            perSecond <= kGoalWakeUpsPerSecond ? QStringLiteral("within goal") : QStringLiteral("OVER GOAL"))
                       .toStdString());
}
BENCHMARK(BM_IdleEngineWakeUps)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

struct PanelOpening {
    double ms = -1;        // from the status item's click until the panel is mapped
    double mainCpuMs = -1; // the engine's main thread on a CPU meanwhile
};

PanelOpening clickToPanel(StatusNotifierHost& host, const QString& item, X11Windows& windows, qint64 pid)
{
    PanelOpening opening;
    const double cpuBefore = EngineRig::mainThreadCpuMs(pid);
    QElapsedTimer t;
    t.start();
    host.activate(item);
    while (!windows.find(QStringLiteral("Orvane")) && t.elapsed() < kReadyTimeoutMs)
        QThread::usleep(500);
    if (t.elapsed() < kReadyTimeoutMs) {
        opening.ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
        opening.mainCpuMs = EngineRig::mainThreadCpuMs(pid) - cpuBefore;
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
    state.counters["load_avg"] = EngineRig::loadAverage();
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
