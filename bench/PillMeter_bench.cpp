// The pill's level meter while recording, in the real engine program started
// by its shortcut (pill on screen, stream to the fake proxy's process):
// drawn on the native X11 strip laid over the pill (the engine as built)
// against the same meter item painting in the pill's Qt Quick scene (the
// engine linked without the strip, the path a display without one takes),
// both fed by the recorder's 20 levels a second. The two programs take turns,
// one 10 s window each per round; each window counts the engine's whole CPU
// time and the X server's (which receives the strip's pixels or the scene's
// frames) and the compositing manager's, in percent of one core; medians with
// their range. Runs inside ORVANE_DESKTOP_WM=1 scripts/desktop-session.sh.

#include "EngineRig.h"
#include "support/BenchSupport.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

constexpr int kSeconds = 10;

// A process of the throw-away desktop this one runs in, by its name ("Xvfb",
// "xcompmgr"): the desktop scripts send its output to a log in the desktop's
// folder (-1 when not found).
qint64 desktopPid(const QByteArray& name)
{
    const QString root = qEnvironmentVariable("ORVANE_DESKTOP_ROOT");
    if (root.isEmpty())
        return -1;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile comm(proc.filePath(entry + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        if (QFile::symLinkTarget(proc.filePath(entry + QStringLiteral("/fd/1"))).startsWith(root))
            return pid;
    }
    return -1;
}

struct Window {
    double engine = -1;
    double desktop = -1; // the X server and the compositing manager
};

// CPU seconds of the desktop's processes together.
double desktopCpuSeconds(const std::vector<qint64>& pids)
{
    double total = 0;
    for (qint64 pid : pids)
        total += std::max(0.0, EngineRig::processCpuSeconds(pid));
    return total;
}

// One engine program recording: a 10 s window once it records.
std::optional<Window> recordWindow(const QString& program, const std::vector<qint64>& desktop, QString& error)
{
    EngineRig::RunningEngine::Options options;
    options.program = program;
    EngineRig::RunningEngine engine(options);
    if (!engine.error().isEmpty()) {
        error = engine.error();
        return std::nullopt;
    }
    if (!engine.startRecording()) {
        error = QStringLiteral("the engine did not start recording on its shortcut");
        return std::nullopt;
    }
    EngineRig::runEventLoopFor(1000); // the pill grown and the stream open
    const double engine0 = EngineRig::processCpuSeconds(engine.pid());
    const double desktop0 = desktopCpuSeconds(desktop);
    QElapsedTimer wall;
    wall.start();
    EngineRig::runEventLoopFor(kSeconds * 1000);
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    const double engine1 = EngineRig::processCpuSeconds(engine.pid());
    const double desktop1 = desktopCpuSeconds(desktop);
    if (engine1 < 0) {
        error = QStringLiteral("the engine quit while recording");
        return std::nullopt;
    }
    engine.pressShortcut();
    (void)engine.waitForPasteToEnd();
    return Window{100.0 * (engine1 - engine0) / seconds, 100.0 * (desktop1 - desktop0) / seconds};
}

void BM_MeterStripVsSceneWhileRecording(benchmark::State& state)
{
    const QString strip = EngineProcess::enginePath();
    const QString scene = QStringLiteral(ORVANE_SCENE_METER_ENGINE);
    std::vector<qint64> desktop;
    for (const QByteArray& name : {QByteArrayLiteral("Xvfb"), QByteArrayLiteral("xcompmgr")})
        if (const qint64 pid = desktopPid(name); pid > 0)
            desktop.push_back(pid);
    const double loadBefore = EngineRig::loadAverage();
    std::vector<double> stripCpu, sceneCpu, stripX, sceneX, saved;
    int round = 0;
    for (auto _ : state) {
        // Turn about, so neither always follows the other's start.
        const bool stripFirst = round++ % 2 == 0;
        std::optional<Window> onStrip, inScene;
        QString error;
        for (int turn = 0; turn < 2; ++turn) {
            const bool stripTurn = (turn == 0) == stripFirst;
            std::optional<Window>& result = stripTurn ? onStrip : inScene;
            result = recordWindow(stripTurn ? strip : scene, desktop, error);
            if (!result) {
                state.SkipWithError(error.toUtf8().constData());
                return;
            }
        }
        stripCpu.push_back(onStrip->engine);
        sceneCpu.push_back(inScene->engine);
        stripX.push_back(onStrip->desktop);
        sceneX.push_back(inScene->desktop);
        saved.push_back(inScene->engine + inScene->desktop - onStrip->engine - onStrip->desktop);
        state.SetIterationTime(2.0 * kSeconds);
    }
    EngineRig::report(state, "strip_engine_cpu_percent", stripCpu);
    EngineRig::report(state, "scene_engine_cpu_percent", sceneCpu);
    EngineRig::report(state, "strip_desktop_cpu_percent", stripX);
    EngineRig::report(state, "scene_desktop_cpu_percent", sceneX);
    state.counters["desktop_processes"] = double(desktop.size());
    // Engine, X server and compositor together: what the strip saves per round.
    EngineRig::report(state, "strip_saves_percent", saved);
    state.counters["load_avg"] = (loadBefore + EngineRig::loadAverage()) / 2;
    state.SetLabel(desktop.size() == 2 ? "" : "X server or compositor not found: its share left out");
}
BENCHMARK(BM_MeterStripVsSceneWhileRecording)->UseManualTime()->Iterations(5)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    const auto xdg = BenchSupport::useTemporaryXdg();
    QGuiApplication app(argc, argv);
    return BenchSupport::runIn(app, argc, argv);
}
