// The end of a dictation: the time to the text pasted into a focused X window
// of another program. The figure is the time beyond the fixed waits (the
// paste delay and the proxy's own answer time; in process also the key gap).
//  - end to end, as a user has it: the real engine program, the shortcut
//    pressed through XTest to start and to stop, the fake proxy and the paste
//    window each a process of its own, the sound server's microphone, a
//    history of 50 dictations and 250 failed ones; from the stop shortcut's
//    key press (stamped as XTest is asked) to the paste's first key in the
//    window (stamped as the window reads it, same clock). Goal: median at
//    most 10 ms, and at most 30 ms beside spinning processes twice the cores.
//  - in this process, on the real controller, stream client, text inserter
//    and X11 paste (the window system and keychain stood in for):
//    - from the stop, with the real recorder on the sound server's microphone
//      (its drain included)
//    - from a scripted recorder's hand-over
//    Goal: median under 6 ms.
// each with the commit answered at once and after 300 ms. Both programs share
// this process's throw-away folders and settings.
// Runs inside scripts/desktop-session.sh (display, session bus, sound server).

#include "Core/Dictation/DictationPipeline.h"
#include "Core/Dictation/RecordingController.h"
#include "Core/Paste/TextInserter.h"
#include "Core/Recording/MicrophoneRecorder.h"
#include "EngineRig.h"
#include "Helpers/Devices/AudioDeviceManager.h"
#include "Helpers/History/ClipboardHistory.h"
#include "Helpers/Secrets/KeychainHelper.h"
#include "Helpers/Settings/AppSettings.h"
#include "StopSteps.h"
#include "platform/FreedMemory.h"
#include "platform/Scheduler.h"
#include "platform/SoundServer.h"
#include "support/BenchSupport.h"
#include "support/FakeControllerParts.h"
#include "support/FakeKeychain.h"
#include "support/FakeProxy.h"
#include "support/FakeWebSocketServer.h"
#include "support/fake/FakeWindowSystem.h"
#include "support/PipelineProxyScript.h"
#include "support/PulseTestSource.h"
#include "support/SharedControllerParts.h"
#include "support/StubControllerParts.h"
#include "support/XPasteWindow.h"

#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QTimer>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Beyond the proxy's answer, the paste delay and the key gap.
constexpr double kGoalMedianMs = 6;
constexpr double kEndToEndGoalMs = 10;
constexpr double kEndToEndBusyGoalMs = 30;

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A second of a 440 Hz tone at a third of full scale, as 100 ms chunks.
QList<QByteArray> toneChunks()
{
    QList<QByteArray> chunks;
    for (int c = 0; c < 10; ++c) {
        QByteArray pcm(3200, Qt::Uninitialized);
        for (int i = 0; i < 1600; ++i) {
            const double t = double(c * 1600 + i) / 16000.0;
            qToLittleEndian<qint16>(qint16(10000 * std::sin(2 * M_PI * 440 * t)), pcm.data() + 2 * i);
        }
        chunks << pcm;
    }
    return chunks;
}

// Runs the event loop until `done` holds, as the engine's own loop runs: it
// sleeps in the loop and wakes at once for any event, so the waiting adds
// nothing to a main-thread step. (The tests' waitUntil sleeps between passes,
// which would hold every hop to the main thread by up to a millisecond.)
bool waitInLoop(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(1);
    QTimer::singleShot(timeout, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// The recorder's side is scripted; the clock starts as it hands its audio over.
class StampedRecorder : public FakeRecorder {
public:
    std::atomic<std::int64_t> stoppedNs{0};
    void stopRecording() override
    {
        stoppedNs = nowNs();
        FakeRecorder::stopRecording();
    }
};

// The real recorder; the clock starts as it is told to stop.
class StampedMicrophoneRecorder : public MicrophoneRecorder {
public:
    using MicrophoneRecorder::MicrophoneRecorder;
    std::atomic<std::int64_t> stoppedNs{0};
    void stopRecording() override
    {
        stoppedNs = nowNs();
        MicrophoneRecorder::stopRecording();
    }
};

enum class Mic { scripted, microphone };

struct Rig {
    FakeWebSocketServer stream;
    std::unique_ptr<FakeProxy> proxy;
    std::optional<PipelineProxyScript> script;
    std::optional<XPasteWindow> window;
    std::optional<PulseTestSource> testMic;
    FakeWindowSystem windows;
    StampedRecorder* scripted = nullptr;
    StampedMicrophoneRecorder* microphone = nullptr;
    std::unique_ptr<RecordingController> controller;
    QList<QByteArray> tone = toneChunks();
    QString error;

    Rig(std::chrono::milliseconds commitDelay, Mic mic)
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            error = QStringLiteral("no display (run inside scripts/desktop-session.sh)");
            return;
        }
        FakeWebSocketServer::Script answers;
        answers.commitReplyDelay = commitDelay;
        stream.setScript(answers);
        FakeProxy::Options options;
        options.upgradePort = stream.port();
        proxy = std::make_unique<FakeProxy>(options);
        script.emplace(*proxy);
        if (!proxy->start()) {
            error = QStringLiteral("fake proxy did not start");
            return;
        }
        qputenv("ORVANE_PROXY_BASE", proxy->baseUrl().toUtf8());

        window.emplace(qgetenv("DISPLAY"));
        if (!window->isReady()) {
            error = QStringLiteral("paste window not shown");
            return;
        }
        // Another process's window, as a dictation's target is: the engine never takes itself for one.
        windows.front = FrontmostApplication{window->window(), ::getppid(), QStringLiteral("OrvanePasteTarget")};
        WindowSystem::setShared(&windows);
        KeychainHelper::setBackend(std::make_shared<FakeKeychain>());
        AppSettings& settings = AppSettings::shared();
        settings.setChirpSoundEnabled(false);
        settings.setDevMode(false);
        settings.setTranscriptionMode(TranscriptionMode::cloud);
        settings.setLocalFallbackEnabled(false);

        RecordingController::Parts parts;
        if (mic == Mic::microphone) {
            testMic.emplace();
            if (!testMic->isLoaded()) {
                error = QStringLiteral("no sound server (run inside scripts/desktop-session.sh)");
                return;
            }
            settings.setAudioInputDeviceUID(testMic->name());
            if (!FakeWebSocketServer::waitFor([&] { return AudioDeviceManager().getDeviceID(testMic->name()).has_value(); }, 10s)) {
                error = QStringLiteral("the test microphone did not appear");
                return;
            }
            testMic->play(PulseTestSource::sine(440, 0.3, 1000), true);
            auto rec = std::make_unique<StampedMicrophoneRecorder>(settings, std::make_shared<AudioDeviceManager>(),
                                                             Scheduler::shared(), SoundServer::shared());
            microphone = rec.get();
            parts.recorder = std::move(rec);
        } else {
            auto rec = std::make_unique<StampedRecorder>();
            scripted = rec.get();
            parts.recorder = std::move(rec);
        }
        parts.grabber = [] { return std::unique_ptr<GlobalKeyGrabber>(); };
        parts.launcherIsRunning = [] { return false; };
        parts.playStartSound = [] {};
        parts.deviceManager = std::make_shared<ListedDevices>();
        controller = std::make_unique<RecordingController>(withSharedParts(std::move(parts)));
    }
    ~Rig()
    {
        controller.reset();
        WindowSystem::setShared(nullptr);
        KeychainHelper::setBackend(nullptr);
    }

    // One dictation: a tone streamed (a second of it scripted, or the
    // microphone's for as long as it takes to be heard), then the stop. The
    // time from the stop to the paste's end in the window (its text and its
    // key let go), in ms; none when it did not arrive.
    std::optional<double> dictate()
    {
        controller->startRecording();
        if (!FakeWebSocketServer::waitFor([&] { return controller->isRealtimeActive(); }, 10s))
            return std::nullopt;
        if (scripted) {
            for (const QByteArray& chunk : tone)
                scripted->capture(chunk);
            scripted->feedLevel(0.33f);
        }
        // The recorder's level has shown the speech.
        if (!FakeWebSocketServer::waitFor([&] { return controller->peakAudioLevel() > 0.1f; }, 10s))
            return std::nullopt;
        window->focus();
        // Nothing of the start is still on its way to the main loop.
        QCoreApplication::processEvents();
        controller->stopRecording();
        const std::int64_t start = scripted ? scripted->stoppedNs.load() : microphone->stoppedNs.load();
        const bool pasted =
            waitInLoop([&] { return window->textArrivedNs() > start && window->pasteKeyReleasedNs() > start; });
        if (!pasted)
            return std::nullopt;
        // The next dictation starts from idle with this one's pipeline gone.
        FakeWebSocketServer::waitFor([&] {
            const DictationPipeline* task = controller->transcriptionTask();
            return controller->state() == RecordingState::idle && (!task || task->isFinished());
        });
        const std::int64_t end = std::max(window->textArrivedNs(), window->pasteKeyReleasedNs());
        return double(end - start) / 1e6;
    }
};

// A warm-up dictation (the first registers the device and opens the
// connections), then one per iteration; each one's time beyond `fixedMs`.
void measureDictations(benchmark::State& state, double fixedMs, const std::function<std::optional<double>()>& dictate,
                       double goalMs = kGoalMedianMs)
{
    const double loadBefore = EngineRig::loadAverage();
    if (!dictate()) {
        state.SkipWithError("the warm-up dictation was not pasted");
        return;
    }
    std::vector<double> overhead, total;
    for (auto _ : state) {
        const std::optional<double> ms = dictate();
        if (!ms) {
            state.SkipWithError("the dictation was not pasted");
            return;
        }
        state.SetIterationTime(*ms / 1000.0);
        total.push_back(*ms);
        overhead.push_back(*ms - fixedMs);
    }
    BenchSupport::reportLatency(state, overhead);
    const EngineRig::Spread beyond = EngineRig::spread(overhead);
    state.counters["min_ms"] = beyond.min;
    state.counters["total_median_ms"] = EngineRig::spread(total).median;
    state.counters["fixed_waits_ms"] = fixedMs;
    state.counters["goal_median_ms"] = goalMs;
    state.counters["load_avg"] = (loadBefore + EngineRig::loadAverage()) / 2;
    state.SetLabel(beyond.median <= goalMs ? "within goal" : "OVER GOAL");
}

void runPipeline(benchmark::State& state, std::chrono::milliseconds commitDelay, Mic mic)
{
    Rig rig(commitDelay, mic);
    if (!rig.error.isEmpty()) {
        state.SkipWithError(rig.error.toUtf8().constData());
        return;
    }
    // The waits built into a dictation on purpose: the proxy's answer and the paste delay.
    const double fixedMs = double((commitDelay + TextInserter::kPasteDelay).count());
    measureDictations(state, fixedMs, [&] { return rig.dictate(); });
}

// One dictation of the engine program: the shortcut, a second of the tone, the
// shortcut again; from the second press (stamped just before XTest sends it)
// to the paste's first key in the window (stamped as the window reads it), in
// ms; none when it did not arrive. The paste's own length (first key → text
// and paste key let go) goes to `pasteMs`.
std::optional<double> dictateEndToEnd(EngineRig::RunningEngine& engine, EngineRig::PasteWindowProcess& window,
                                      std::vector<StopSteps::Stop>& stops, std::vector<double>& pasteMs)
{
    if (!engine.waitForPasteToEnd())
        return std::nullopt;
    if (!window.focus())
        return std::nullopt;
    if (!engine.startRecording())
        return std::nullopt;
    EngineRig::runEventLoopFor(1000); // heard and streamed
    const std::int64_t start = nowNs();
    const qint64 pressWallMs = StopSteps::wallMs();
    engine.pressShortcut();
    // The shortcut's own keys reach the window too (only Space is grabbed).
    const auto firstKey = [&] {
        return window.firstKeyPressNs(start, {unsigned(EngineRig::RunningEngine::kAltL), unsigned(EngineRig::RunningEngine::kSpace)});
    };
    if (!EngineRig::waitFor([&] { return window.textArrivedNs() > start && window.pasteKeyReleasedNs() > start && firstKey() > 0; }, 15000))
        return std::nullopt;
    const std::int64_t first = firstKey();
    const std::int64_t end = std::max(window.textArrivedNs(), window.pasteKeyReleasedNs());
    stops.push_back({pressWallMs, pressWallMs + (end - start) / 1000000});
    pasteMs.push_back(double(end - first) / 1e6);
    return double(first - start) / 1e6;
}

enum class Machine { asItIs, busy };

void runEndToEnd(benchmark::State& state, std::chrono::milliseconds commitDelay, Machine machine = Machine::asItIs)
{
    EngineRig::RunningEngine::Options options;
    options.commitDelayMs = int(commitDelay.count());
    EngineRig::RunningEngine engine(options);
    if (!engine.error().isEmpty()) {
        state.SkipWithError(engine.error().toUtf8().constData());
        return;
    }
    EngineRig::PasteWindowProcess window;
    if (!window.isReady()) {
        state.SkipWithError("paste window not shown (build the tests' tools)");
        return;
    }
    std::optional<EngineRig::CpuHogs> hogs;
    if (machine == Machine::busy) {
        hogs.emplace();
        state.counters["hog_processes"] = hogs->count();
    }
    // Up to the paste's first key the only waits on purpose are the proxy's answer and the paste delay.
    const double fixedMs = double((commitDelay + TextInserter::kPasteDelay).count());
    std::vector<StopSteps::Stop> stops;
    std::vector<double> pasteMs;
    measureDictations(state, fixedMs, [&] { return dictateEndToEnd(engine, window, stops, pasteMs); },
                      machine == Machine::busy ? kEndToEndBusyGoalMs : kEndToEndGoalMs);
    EngineRig::report(state, "paste_keys_to_text_ms", pasteMs);
    // The engine's own stamps: where the figure's time goes (the warm-up left out).
    if (!stops.empty())
        stops.erase(stops.begin());
    StopSteps::report(state, stops, double(commitDelay.count()));
}

void BM_EndToEndStopKeyToPastedCommitAtOnce(benchmark::State& state) { runEndToEnd(state, 0ms); }
BENCHMARK(BM_EndToEndStopKeyToPastedCommitAtOnce)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

void BM_EndToEndStopKeyToPastedCommitAfter300ms(benchmark::State& state) { runEndToEnd(state, 300ms); }
BENCHMARK(BM_EndToEndStopKeyToPastedCommitAfter300ms)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

void BM_EndToEndStopKeyToPastedBesideHogs(benchmark::State& state) { runEndToEnd(state, 0ms, Machine::busy); }
BENCHMARK(BM_EndToEndStopKeyToPastedBesideHogs)->UseManualTime()->Iterations(15)->Unit(benchmark::kMillisecond);

void BM_StopToPastedCommitAtOnce(benchmark::State& state) { runPipeline(state, 0ms, Mic::microphone); }
BENCHMARK(BM_StopToPastedCommitAtOnce)->UseManualTime()->Iterations(25)->Unit(benchmark::kMillisecond);

void BM_StopToPastedCommitAfter300ms(benchmark::State& state) { runPipeline(state, 300ms, Mic::microphone); }
BENCHMARK(BM_StopToPastedCommitAfter300ms)->UseManualTime()->Iterations(25)->Unit(benchmark::kMillisecond);

void BM_HandOverToPastedCommitAtOnce(benchmark::State& state) { runPipeline(state, 0ms, Mic::scripted); }
BENCHMARK(BM_HandOverToPastedCommitAtOnce)->UseManualTime()->Iterations(25)->Unit(benchmark::kMillisecond);

void BM_HandOverToPastedCommitAfter300ms(benchmark::State& state) { runPipeline(state, 300ms, Mic::scripted); }
BENCHMARK(BM_HandOverToPastedCommitAfter300ms)->UseManualTime()->Iterations(25)->Unit(benchmark::kMillisecond);

// This process's resident memory in MB (/proc/self/status).
double residentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// The longest dictation (540 s, 17 MB of audio) through the pipeline, after a
// short one has brought everything up: resident memory once it has been
// pasted and its recording written, less what the rig itself keeps of it,
// against the figure before it (goal: within 10 %), and its stop → paste
// beside a short one's.
void BM_MemoryAfterTheLongestDictation(benchmark::State& state)
{
    constexpr double kGoalRatio = 1.10;
    constexpr int kLongestSeconds = 540;
    Rig rig(0ms, Mic::scripted);
    if (!rig.error.isEmpty()) {
        state.SkipWithError(rig.error.toUtf8().constData());
        return;
    }
    const double loadBefore = EngineRig::loadAverage();
    const std::optional<double> shortMs = rig.dictate();
    if (!shortMs) {
        state.SkipWithError("the short dictation was not pasted");
        return;
    }
    ClipboardHistory::shared().flush();
    waitInLoop([] { return false; }, 2s); // the short one's threads and writes settle
    const double idleMb = residentMb();
    const QList<QByteArray> second = rig.tone;
    for (int s = 1; s < kLongestSeconds; ++s)
        rig.tone += second;
    std::optional<double> longMs;
    for (auto _ : state) {
        longMs = rig.dictate();
        if (!longMs) {
            state.SkipWithError("the long dictation was not pasted");
            return;
        }
        state.SetIterationTime(*longMs / 1000.0);
    }
    rig.tone = second;
    ClipboardHistory::shared().flush();
    waitInLoop([] { return false; }, 2s);
    // What the rig itself still holds of the dictation, not the engine's: the
    // scripted recorder's copy and the fake stream's received frames.
    double rigBytes = double(rig.scripted->captured.size());
    for (const FakeWebSocketServer::Connection& c : rig.stream.connections())
        for (const FakeWebSocketServer::Frame& f : c.frames)
            rigBytes += double(f.payload.size());
    const double rigMb = rigBytes / (1024.0 * 1024.0);
    const double afterMb = residentMb() - rigMb;
    returnFreedMemory(); // what is left free but kept, for reference
    state.counters["after_trim_mb"] = residentMb() - rigMb;
    state.counters["idle_mb"] = idleMb;
    state.counters["after_mb"] = afterMb;
    state.counters["rig_held_mb"] = rigMb;
    state.counters["after_ratio"] = afterMb / idleMb;
    state.counters["goal_ratio"] = kGoalRatio;
    state.counters["short_stop_to_paste_ms"] = *shortMs;
    state.counters["long_stop_to_paste_ms"] = *longMs;
    state.counters["load_avg"] = (loadBefore + EngineRig::loadAverage()) / 2;
    state.SetLabel(afterMb / idleMb <= kGoalRatio ? "within goal" : "OVER GOAL");
}
BENCHMARK(BM_MemoryAfterTheLongestDictation)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // --engine_log=PATH: the engine's log of the last end-to-end run is kept there.
    std::vector<char*> args(argv, argv + argc);
    std::erase_if(args, [](const char* arg) {
        const QByteArray flag(arg);
        if (!flag.startsWith("--engine_log="))
            return false;
        StopSteps::keptLogPath() = QString::fromLocal8Bit(flag.mid(int(qstrlen("--engine_log="))));
        return true;
    });
    argc = int(args.size());
    argv = args.data();
    const auto xdg = BenchSupport::useTemporaryXdg();
    keepLargeBuffersApart(); // as the engine's start does
    QGuiApplication app(argc, argv);
    // A history of the size a user's reaches: the successes kept and a month of failures.
    EngineRig::writeHistory(ClipboardHistory::maxSuccessEntries, 250);
    return BenchSupport::runIn(app, argc, argv);
}
