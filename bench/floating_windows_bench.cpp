// The floating windows' cost. Run inside the throw-away desktop
// (scripts/desktop-session.sh build/bench/floating_windows_bench):
// - pill redraw while recording: 20 level updates a second and the one-second
//   tick for 10 s, the software renderer as the engine uses it; this process's
//   CPU time over the wall time, in percent of one core (goal: at most 3 %);
// - the real engine program recording (started by its shortcut, the pill on
//   screen, the stream going to the fake proxy's process) and parecord taking
//   turns on the same virtual microphone, each program's whole CPU time
//   (goal: ratio at most 2.0); and this process's recorder alone against
//   parecord as it comes and at the recorder's pace;
// - the real engine's resident memory once idle with its pill on screen, and
//   what showing the indicator adds to a process that already has the pill
//   (goal for the engine with both: under 90 MB).

#include "Core/Recording/AudioRecorder.h"
#include "EngineRig.h"
#include "Helpers/Devices/AudioDeviceManager.h"
#include "Helpers/Settings/AppSettings.h"
#include "UI/Common/UiQmlEngine.h"
#include "UI/Indicator/FloatingIndicatorWindow.h"
#include "UI/Pill/MenuBarPillWindow.h"
#include "platform/Scheduler.h"
#include "platform/SoundServer.h"
#include "support/BenchSupport.h"
#include "support/EngineProcess.h"
#include "support/PrivateBus.h"
#include "support/PulseTestSource.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <sys/resource.h>

namespace {

constexpr double kGoalCpuPercent = 3.0;
constexpr double kGoalRssMb = 90.0;

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The event loop alone, as the engine runs it (QTest::qWait polls every 10 ms).
void runEventLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

AppSettings& settings() { return AppSettings::shared(); }

const AudioDeviceManager& devices()
{
    static const AudioDeviceManager manager;
    return manager;
}

MenuBarPillWindow& pill()
{
    static MenuBarPillWindow* window = new MenuBarPillWindow([]() -> AppSettings& { return settings(); }, devices());
    return *window;
}

void BM_PillRedrawWhileRecording(benchmark::State& state)
{
    pill().showRecording();
    if (!pill().window() || !QTest::qWaitForWindowExposed(pill().window())) {
        state.SkipWithError("the pill did not appear (no display?)");
        return;
    }
    // Levels shaped like speech: bursts and pauses, every 50 ms from a side
    // thread, as the recorder's capture thread sends them.
    std::atomic<bool> feeding{true};
    std::thread levels([&feeding] {
        for (int tick = 0; feeding; ++tick) {
            const bool speaking = (tick / 15) % 3 != 2;
            pill().updateAudioLevel(speaking ? float(QRandomGenerator::global()->bounded(0.25)) : 0.002f);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    runEventLoopFor(1000); // warm up
    double percent = 0;
    for (auto _ : state) {
        const double cpuStart = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        runEventLoopFor(10000);
        percent = (cpuSeconds() - cpuStart) / (double(wall.nsecsElapsed()) / 1e9) * 100.0;
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
    }
    feeding = false;
    levels.join();
    state.counters["cpu_percent_of_one_core"] = percent;
    state.counters["goal_percent"] = kGoalCpuPercent;
    state.SetLabel(percent <= kGoalCpuPercent ? "within goal" : "OVER GOAL");
}
BENCHMARK(BM_PillRedrawWhileRecording)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

// CPU time of every thread of process `pid` but those named `leaveOut`, in
// seconds (the scheduler's own count, in ns).
double processCpuSeconds(qint64 pid, const QByteArray& leaveOut = {})
{
    double total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!leaveOut.isEmpty()) {
            QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == leaveOut)
                continue;
        }
        QFile stat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (stat.open(QIODevice::ReadOnly))
            total += stat.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return total;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// This process's recorder on the microphone against parecord recording the
// same source at the same time, each in percent of one core. This process's
// figure counts every thread but the virtual microphone's writer, less the
// same threads idle. Medians over the iterations. A program doing nothing but
// waking every 50 ms runs beside them: the floor any live meter pays.
// `parecordLatencyMs` > 0: parecord asked to deliver that often, as often as
// the recorder's stream delivers.
void recorderVsParecord(benchmark::State& state, int parecordLatencyMs)
{
    constexpr double kGoalRatio = 1.5;
    constexpr int kSeconds = 10;
    PulseTestSource mic;
    if (!mic.isLoaded()) {
        state.SkipWithError("no sound server (run inside scripts/desktop-session.sh)");
        return;
    }
    settings().setAudioInputDeviceUID(mic.name());
    QElapsedTimer found;
    found.start();
    while (!AudioDeviceManager().getDeviceID(mic.name()) && found.elapsed() < 5000)
        runEventLoopFor(50);
    // Speech-like: louder, softer, a pause.
    mic.play(PulseTestSource::sine(440, 0.3, 400) + PulseTestSource::sine(440, 0.08, 300)
                 + PulseTestSource::sine(440, 0.0, 300),
             true);
    std::vector<double> oursAll, theirsAll, idleAll, wakesAll, ratios;
    const qint64 self = QCoreApplication::applicationPid();
    const QByteArray writer = PulseTestSource::kWriterThreadName;
    for (auto _ : state) {
        const double idle0 = processCpuSeconds(self, writer);
        QElapsedTimer idleWall;
        idleWall.start();
        runEventLoopFor(kSeconds * 1000);
        const double idle = 100.0 * (processCpuSeconds(self, writer) - idle0) / (double(idleWall.nsecsElapsed()) / 1e9);
        QStringList args{QStringLiteral("--raw"), QStringLiteral("--device=") + mic.name(), QStringLiteral("--rate=16000"),
                         QStringLiteral("--channels=1"), QStringLiteral("--format=s16le")};
        if (parecordLatencyMs > 0)
            args << QStringLiteral("--latency-msec=%1").arg(parecordLatencyMs);
        QProcess parecord;
        parecord.start(QStringLiteral("parecord"), args << QStringLiteral("/dev/null"));
        if (!parecord.waitForStarted()) {
            state.SkipWithError("parecord did not start");
            return;
        }
        // Beside them, a program that only wakes at the level meter's pace.
        QProcess wakeFloor;
        wakeFloor.start(QStringLiteral(ORVANE_WAKE_FLOOR), {});
        if (!wakeFloor.waitForStarted()) {
            state.SkipWithError("the wake floor did not start");
            return;
        }
        AudioRecorder recorder(std::make_shared<AudioDeviceManager>(), Scheduler::shared(), SoundServer::shared());
        // The microphone the settings name, as the engine's recorder is wired.
        recorder.chosenDeviceUID = [] { return settings().audioInputDeviceUID(); };
        recorder.startRecording();
        runEventLoopFor(1000); // past both starts
        const double ours0 = processCpuSeconds(self, writer), theirs0 = processCpuSeconds(parecord.processId()),
                     floor0 = processCpuSeconds(wakeFloor.processId());
        QElapsedTimer wall;
        wall.start();
        runEventLoopFor(kSeconds * 1000);
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        const double ours = 100.0 * (processCpuSeconds(self, writer) - ours0) / seconds - idle;
        const double theirs = 100.0 * (processCpuSeconds(parecord.processId()) - theirs0) / seconds;
        oursAll.push_back(ours);
        theirsAll.push_back(theirs);
        idleAll.push_back(idle);
        wakesAll.push_back(100.0 * (processCpuSeconds(wakeFloor.processId()) - floor0) / seconds);
        ratios.push_back(theirs > 0 ? ours / theirs : 0);
        recorder.stopRecording();
        parecord.terminate();
        parecord.waitForFinished();
        wakeFloor.kill();
        wakeFloor.waitForFinished();
        state.SetIterationTime(seconds);
    }
    const double ratio = median(ratios), theirs = median(theirsAll), wakes = median(wakesAll);
    state.counters["recorder_cpu_percent"] = median(oursAll);
    state.counters["parecord_cpu_percent"] = theirs;
    state.counters["idle_cpu_percent"] = median(idleAll);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    // Wake-ups alone already cost this much of parecord's figure here.
    state.counters["wake_floor_cpu_percent"] = wakes;
    state.counters["wake_floor_ratio"] = theirs > 0 ? wakes / theirs : 0;
    state.counters["ratio"] = ratio;
    state.counters["goal_ratio"] = kGoalRatio;
    state.SetLabel(ratio <= kGoalRatio ? "within goal" : "OVER GOAL");
}

// The engine program recording as a user starts it (OrvaneEngine), against
// parecord on the same microphone, taking turns: each round the engine records
// a 10 s window (from its shortcut, once the microphone is confirmed and a
// second has passed) and is stopped, its dictation pasted; then parecord
// records the same source alone for 10 s, as it comes and then asked to deliver
// as often as the engine's stream does (--latency-msec). One recorder at a
// time, as a user has it: with both on the source at once the server hands
// them the same periods together, and each one's figure is not its own. The
// microphone is shaped like a desktop's (a virtual source fed in 20 ms periods,
// EngineRig::DesktopMicrophone). Each process's whole CPU time in percent of
// one core, exactly from its threads' schedstat (and from /proc/<pid>/stat's
// 10 ms ticks beside), and its wake-ups (voluntary context switches) a second;
// the engine's idle use (a window before the first shortcut) taken off its
// figure: what recording costs it (goal: at most 2.0x parecord as it comes).
// The start and the stop are outside the windows: they are the dictation's,
// not the recording's, and parecord has no counterpart.
void BM_EngineRecordingVsParecord(benchmark::State& state)
{
    constexpr double kGoalRatio = 2.0;
    constexpr int kSeconds = 10;
    const double loadBefore = EngineRig::loadAverage();
    EngineRig::RunningEngine::Options options;
    options.desktopMic = true;
    EngineRig::RunningEngine engine(options);
    if (!engine.error().isEmpty()) {
        state.SkipWithError(engine.error().toUtf8().constData());
        return;
    }
    // The engine idle first, with the pill on screen: what recording adds to it.
    const EngineRig::CpuWindow idle({engine.pid()});
    const long idleWakes0 = EngineRig::voluntarySwitches(engine.pid());
    runEventLoopFor(kSeconds * 1000);
    const double idlePercent = idle.end().exact[0];
    const double idleWakes = double(EngineRig::voluntarySwitches(engine.pid()) - idleWakes0) / idle.seconds();
    const QStringList args{QStringLiteral("--raw"), QStringLiteral("--device=") + engine.micName(),
                           QStringLiteral("--rate=16000"), QStringLiteral("--channels=1"), QStringLiteral("--format=s16le")};
    const auto pastes = [] { return EngineRig::RunningEngine::logCount(QStringLiteral("XTest paste keys posted")); };
    // Per round: the engine (exact, ticks, wake-ups), parecord and paced parecord
    // (exact, wake-ups), the engine while parecord recorded, the two ratios.
    std::vector<double> engineExact, engineTicks, engineWakes, theirs[2], theirsWakes[2], engineBetween, ratio, pacedRatio;
    std::map<QString, double> threadsUsed;
    double recordingSeconds = 0;
    for (auto _ : state) {
        double roundSeconds = 0;
        const int pastesBefore = pastes();
        if (!engine.startRecording()) {
            state.SkipWithError("the engine did not start recording on its shortcut");
            return;
        }
        runEventLoopFor(1000); // past the start's own work
        const std::map<QString, double> threadsBefore = EngineRig::threadCpuSecondsByName(engine.pid());
        const long wakes0 = EngineRig::voluntarySwitches(engine.pid());
        const EngineRig::CpuWindow window({engine.pid()});
        runEventLoopFor(kSeconds * 1000);
        const EngineRig::CpuWindow::Use use = window.end();
        const double seconds = window.seconds();
        engineWakes.push_back(double(EngineRig::voluntarySwitches(engine.pid()) - wakes0) / seconds);
        for (const auto& [name, cpu] : EngineRig::threadCpuSecondsByName(engine.pid()))
            threadsUsed[name] += cpu - (threadsBefore.count(name) ? threadsBefore.at(name) : 0);
        recordingSeconds += seconds;
        roundSeconds += seconds;
        engineExact.push_back(use.exact[0]);
        engineTicks.push_back(use.ticks[0]);
        engine.pressShortcut();
        if (!EngineRig::waitFor([&] { return pastes() > pastesBefore; }, 30000) || !engine.waitForPasteToEnd()) {
            state.SkipWithError("the engine's dictation did not end in a paste");
            return;
        }
        runEventLoopFor(1000); // the dictation's end settles
        for (int paced = 0; paced < 2; ++paced) {
            QProcess parecord;
            QStringList withPace(args);
            if (paced)
                withPace << QStringLiteral("--latency-msec=%1").arg(SoundCapture::kFragment.count());
            parecord.start(QStringLiteral("parecord"), withPace << QStringLiteral("/dev/null"));
            if (!parecord.waitForStarted()) {
                state.SkipWithError("parecord did not start");
                return;
            }
            runEventLoopFor(1000); // past its start
            const long theirWakes0 = EngineRig::voluntarySwitches(parecord.processId());
            const EngineRig::CpuWindow theirWindow({parecord.processId(), engine.pid()});
            runEventLoopFor(kSeconds * 1000);
            const EngineRig::CpuWindow::Use theirUse = theirWindow.end();
            theirsWakes[paced].push_back(double(EngineRig::voluntarySwitches(parecord.processId()) - theirWakes0)
                                         / theirWindow.seconds());
            theirs[paced].push_back(theirUse.exact[0]);
            if (!paced)
                engineBetween.push_back(theirUse.exact[1]);
            roundSeconds += theirWindow.seconds();
            parecord.terminate();
            parecord.waitForFinished();
        }
        const double recordingCost = engineExact.back() - idlePercent;
        ratio.push_back(theirs[0].back() > 0 ? recordingCost / theirs[0].back() : 0);
        pacedRatio.push_back(theirs[1].back() > 0 ? recordingCost / theirs[1].back() : 0);
        state.SetIterationTime(roundSeconds);
    }
    EngineRig::report(state, "engine_cpu_percent", engineExact);
    EngineRig::report(state, "engine_stat_cpu_percent", engineTicks);
    EngineRig::report(state, "engine_wakeups_per_s", engineWakes);
    EngineRig::report(state, "parecord_cpu_percent", theirs[0]);
    EngineRig::report(state, "parecord_wakeups_per_s", theirsWakes[0]);
    EngineRig::report(state, "parecord_paced_cpu_percent", theirs[1]);
    EngineRig::report(state, "parecord_paced_wakeups_per_s", theirsWakes[1]);
    EngineRig::report(state, "engine_while_parecord_cpu_percent", engineBetween);
    EngineRig::report(state, "ratio", ratio);
    EngineRig::report(state, "paced_ratio", pacedRatio);
    for (const auto& [name, seconds] : threadsUsed)
        if (recordingSeconds > 0 && seconds / recordingSeconds >= 0.0001) // 0.01 % and more
            state.counters["thread_" + QString(name).replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9.]+")), QStringLiteral("_")).toStdString()
                           + "_cpu_percent"] = 100.0 * seconds / recordingSeconds;
    const double medianRatio = EngineRig::spread(ratio).median;
    state.counters["engine_idle_cpu_percent"] = idlePercent;
    state.counters["engine_idle_wakeups_per_s"] = idleWakes;
    state.counters["goal_ratio"] = kGoalRatio;
    state.counters["load_avg"] = (loadBefore + EngineRig::loadAverage()) / 2;
    state.counters["full_desktop"] = qEnvironmentVariableIsSet("ORVANE_DESKTOP_WM") ? 1 : 0;
    state.SetLabel(medianRatio <= kGoalRatio ? "within goal" : "OVER GOAL");
}
BENCHMARK(BM_EngineRecordingVsParecord)->UseManualTime()->Iterations(5)->Unit(benchmark::kSecond);

// The recorder alone; argument: parecord's --latency-msec (0: its default).
void BM_RecorderAloneVsParecord(benchmark::State& state) { recorderVsParecord(state, int(state.range(0))); }
BENCHMARK(BM_RecorderAloneVsParecord)
    ->Arg(0)
    ->Arg(int(std::chrono::milliseconds(SoundCapture::kFragment).count()))
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kSecond);

void BM_IdleMemoryWithPillAndIndicator(benchmark::State& state)
{
    PrivateBus bus;
    QProcessEnvironment env = bus.environment();
    env.insert(QStringLiteral("ORVANE_MODEL_BASE_URL"), QStringLiteral("http://127.0.0.1:9"));
    double engineMb = -1;
    double indicatorMb = -1;
    for (auto _ : state) {
        QFile::remove(EngineProcess::debugLogPath());
        EngineProcess engine(env);
        engine.start();
        if (!EngineProcess::waitForLogLine(QStringLiteral("OrvaneEngine ready!"))) {
            state.SkipWithError("the engine never logged \"OrvaneEngine ready!\"");
            return;
        }
        QThread::sleep(3); // idle, the pill on screen
        engineMb = BenchSupport::residentMb(engine.pid());
        engine.terminate();

        // What the indicator adds where the pill already lives (one QML engine for both).
        pill().showIdle();
        pill().show();
        QTest::qWait(1000);
        const double before = BenchSupport::residentMb(QCoreApplication::applicationPid());
        FloatingIndicatorWindow indicator;
        indicator.showError(QStringLiteral("Mic not responding - check Settings"));
        if (indicator.window())
            (void)QTest::qWaitForWindowExposed(indicator.window());
        QTest::qWait(1000);
        indicatorMb = BenchSupport::residentMb(QCoreApplication::applicationPid()) - before;
        indicator.hide();
    }
    state.counters["engine_idle_rss_MB"] = engineMb;
    state.counters["indicator_adds_MB"] = indicatorMb;
    state.counters["engine_with_both_MB"] = engineMb + indicatorMb;
    state.counters["goal_MB"] = kGoalRssMb;
    state.SetLabel(engineMb + indicatorMb < kGoalRssMb ? "within goal" : "OVER GOAL");
}
BENCHMARK(BM_IdleMemoryWithPillAndIndicator)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    const auto xdg = BenchSupport::useTemporaryXdg();
    UiQmlEngine::configureDrawing(); // as the engine draws
    QApplication app(argc, argv);
    return BenchSupport::runIn(app, argc, argv);
}
