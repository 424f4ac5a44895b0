// The floating windows' cost. Run inside the throw-away desktop
// (scripts/desktop-session.sh build/bench/floating_windows_bench):
// - pill redraw while recording: 20 level updates a second and the one-second
//   tick for 10 s, the software renderer as the engine uses it; this process's
//   CPU time over the wall time, in percent of one core (goal: at most 3 %);
// - the real engine program recording (started by its shortcut, the pill on
//   screen, the stream going to the fake proxy's process) against
//   parecord on the same virtual microphone in the same windows, each
//   program's whole CPU time (goal: ratio at most 1.5); and this process's
//   recorder alone against parecord as it comes and at the recorder's pace;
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

// The engine program recording as a user starts it, against parecord on the
// same microphone over the same 10 s windows: parecord as it comes, and asked
// to deliver as often as the engine's stream does (--latency-msec). The
// microphone is shaped like a desktop's (a virtual source fed in 20 ms periods,
// EngineRig::DesktopMicrophone), where a recorder wakes as often as the server
// hands on a period. Each process's whole CPU time in percent of one core, from
// /proc/<pid>/stat (10 ms ticks: a figure near 0.5 % moves by 0.1 % a tick) and
// from the threads' schedstat (exact), medians with their range; the ratios
// from the exact ones, the engine's idle use (one window before the shortcut)
// taken off its figure: what recording costs it (goal: at most 2.0x parecord).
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
    runEventLoopFor(kSeconds * 1000);
    const double idlePercent = idle.end().exact[0];
    if (!engine.startRecording()) {
        state.SkipWithError("the engine did not start recording on its shortcut");
        return;
    }
    const QStringList args{QStringLiteral("--raw"), QStringLiteral("--device=") + engine.micName(),
                           QStringLiteral("--rate=16000"), QStringLiteral("--channels=1"), QStringLiteral("--format=s16le")};
    QProcess parecord, parecordPaced;
    parecord.start(QStringLiteral("parecord"), QStringList(args) << QStringLiteral("/dev/null"));
    parecordPaced.start(QStringLiteral("parecord"),
                        QStringList(args) << QStringLiteral("--latency-msec=%1").arg(SoundCapture::kFragment.count())
                                          << QStringLiteral("/dev/null"));
    if (!parecord.waitForStarted() || !parecordPaced.waitForStarted()) {
        state.SkipWithError("parecord did not start");
        return;
    }
    runEventLoopFor(1000); // past the starts
    // Per window: engine, parecord, paced parecord; from the ticks and exact.
    std::vector<double> ticks[3], exact[3], ratio, pacedRatio;
    // The engine's threads by name, over all windows: where its share goes.
    std::map<QString, double> threadsBefore = EngineRig::threadCpuSecondsByName(engine.pid()), threadsUsed;
    double windowsSeconds = 0;
    for (auto _ : state) {
        const EngineRig::CpuWindow window({engine.pid(), parecord.processId(), parecordPaced.processId()});
        runEventLoopFor(kSeconds * 1000);
        const EngineRig::CpuWindow::Use use = window.end();
        windowsSeconds += window.seconds();
        for (int i = 0; i < 3; ++i) {
            ticks[i].push_back(use.ticks[size_t(i)]);
            exact[i].push_back(use.exact[size_t(i)]);
        }
        const double recordingCost = use.exact[0] - idlePercent;
        ratio.push_back(use.exact[1] > 0 ? recordingCost / use.exact[1] : 0);
        pacedRatio.push_back(use.exact[2] > 0 ? recordingCost / use.exact[2] : 0);
        state.SetIterationTime(window.seconds());
    }
    for (const auto& [name, seconds] : EngineRig::threadCpuSecondsByName(engine.pid()))
        threadsUsed[name] = seconds - threadsBefore[name];
    const bool stillRecording = EngineRig::processCpuSeconds(engine.pid()) >= 0;
    engine.pressShortcut();
    (void)engine.waitForPasteToEnd();
    for (QProcess* p : {&parecord, &parecordPaced}) {
        p->terminate();
        p->waitForFinished();
    }
    const char* names[3] = {"engine", "parecord", "parecord_paced"};
    for (int i = 0; i < 3; ++i) {
        EngineRig::report(state, names[i] + std::string("_stat_cpu_percent"), ticks[i]);
        EngineRig::report(state, names[i] + std::string("_cpu_percent"), exact[i]);
    }
    EngineRig::report(state, "ratio", ratio);
    EngineRig::report(state, "paced_ratio", pacedRatio);
    for (const auto& [name, seconds] : threadsUsed)
        if (windowsSeconds > 0 && seconds / windowsSeconds >= 0.0001) // 0.01 % and more
            state.counters["thread_" + QString(name).replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9.]+")), QStringLiteral("_")).toStdString()
                           + "_cpu_percent"] = 100.0 * seconds / windowsSeconds;
    const double medianRatio = EngineRig::spread(ratio).median;
    state.counters["engine_idle_cpu_percent"] = idlePercent;
    state.counters["goal_ratio"] = kGoalRatio;
    state.counters["load_avg"] = (loadBefore + EngineRig::loadAverage()) / 2;
    state.SetLabel(!stillRecording ? "engine gone" : medianRatio <= kGoalRatio ? "within goal" : "OVER GOAL");
}
BENCHMARK(BM_EngineRecordingVsParecord)->UseManualTime()->Iterations(6)->Unit(benchmark::kSecond);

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
