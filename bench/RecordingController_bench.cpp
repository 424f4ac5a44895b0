// The dictation controller with real parts: a shortcut injected into a private
// X server, the test sound server's microphone and a local fake proxy.
//  - shortcut press to recorder started (goal: median under 30 ms)
//  - captured chunk to the proxy's side of the socket while streaming (goal: median under 2 ms)

#include "Core/Dictation/RecordingController.h"
#include "Core/Recording/AudioRecorder.h"
#include "Core/Recording/MicrophoneRecorder.h"
#include "Core/Stream/RealtimeTranscriptionService.h"
#include "Helpers/Devices/AudioDeviceManager.h"
#include "Helpers/Secrets/KeychainHelper.h"
#include "Helpers/Settings/AppSettings.h"
#include "platform/AccessibilityTrust.h"
#include "platform/Scheduler.h"
#include "platform/SoundServer.h"
#include "support/BenchSupport.h"
#include "support/FakeKeychain.h"
#include "support/FakeWebSocketServer.h"
#include "support/fake/FakeWindowSystem.h"
#include "support/PulseTestSource.h"
#include "support/SharedControllerParts.h"
#include "support/XFocusWindow.h"
#include "support/XKeyInjector.h"
#include "support/XvfbServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace {

// Keycodes held as a modifier and then a key by the shortcut benchmark, to fire the controller's
// grabbed shortcut on the private X server.
constexpr int xAltL = 64, xSpace = 65;

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Answers every trust query with yes, so no permission check can stop the controller from
// listening.
struct Trusted : AccessibilityTrust {
    bool isProcessTrusted() override { return true; }
    bool isProcessTrustedWithPrompt() override { return true; }
    bool resetEntry(const QString&) override { return false; }
};

// What the benchmarks read off the recorder and the stream.
struct Stamps {
    std::atomic<std::int64_t> askedNs{0};    // startRecording() entered
    std::atomic<std::int64_t> startedNs{0};  // startRecording() returned with the microphone running
    std::atomic<std::int64_t> liveFromNs{0}; // the stream's connect completion (queue flushed) returned
    // Guards capturedNs only; the three stamps are atomics and need no lock.
    std::mutex lock;
    std::vector<std::int64_t> capturedNs;    // each chunk as it reached the controller's handler, in order

    // Called at the start of each iteration, so a stamp left by the previous round cannot satisfy
    // the waits on startedNs or captured().
    void reset()
    {
        askedNs = 0;
        startedNs = 0;
        liveFromNs = 0;
        std::lock_guard guard(lock);
        capturedNs.clear();
    }
    // Returns a copy taken under the lock, so the caller can inspect it while the recorder keeps
    // appending.
    std::vector<std::int64_t> captured()
    {
        std::lock_guard guard(lock);
        return capturedNs;
    }
};

// The real recorder, stamping the start and every chunk on its way to the controller.
class TimedRecorder : public MicrophoneRecorder {
public:
    explicit TimedRecorder(Stamps& stamps)
        : MicrophoneRecorder(AppSettings::shared(), std::make_shared<AudioDeviceManager>(), Scheduler::shared(), SoundServer::shared())
        , m_stamps(stamps)
    {
    }
    // Wraps the controller's handler. The arrival is stamped, and the lock released, before the
    // chunk is forwarded, so the stamp excludes the controller's own handling and the lock is not
    // held during the send.
    void setChunkHandler(std::function<void(const QByteArray&)> handler) override
    {
        MicrophoneRecorder::setChunkHandler([this, handler = std::move(handler)](const QByteArray& chunk) {
            {
                std::lock_guard guard(m_stamps.lock);
                m_stamps.capturedNs.push_back(nowNs());
            }
            handler(chunk);
        });
    }
    // startedNs is set only when the microphone is actually running afterwards. Otherwise it stays
    // 0, and the shortcut benchmark waits until its timeout and then skips.
    void startRecording() override
    {
        m_stamps.askedNs = nowNs();
        MicrophoneRecorder::startRecording();
        if (isRecording())
            m_stamps.startedNs = nowNs();
    }

private:
    Stamps& m_stamps;
};

// The real stream client, stamping when its connect completion has run.
class TimedStream : public DictationStream {
public:
    TimedStream(Stamps& stamps, Scheduler& scheduler) : m_stamps(stamps), m_client(scheduler) {}
    void connect(const QString& proxyUrl, const QString& authToken, const QString& deviceId, const QString& language,
                 const QMap<QString, QString>& context,
                 RealtimeTranscriptionService::ConnectCompletion completion) override
    {
        // Captures the stamps by pointer, not this, so the completion reaches the stamps directly.
        Stamps* stamps = &m_stamps;
        m_client.connect(proxyUrl, authToken, deviceId, language, context,
                         [stamps, completion = std::move(completion)](std::optional<RealtimeTranscriptionService::Error> e) {
                             // Computed before e is moved into the controller's completion. The
                             // live stamp is taken after that completion returns, so chunks
                             // stamped later bypass the pre-connect queue.
                             const bool ok = !e.has_value();
                             completion(std::move(e));
                             if (ok)
                                 stamps->liveFromNs = nowNs();
                         });
    }
    void sendAudio(const QByteArray& chunk) override { m_client.sendAudio(chunk); }
    void commitAndWaitForResult(std::optional<double> timeout, RealtimeTranscriptionService::ResultCompletion c) override
    {
        m_client.commitAndWaitForResult(timeout, std::move(c));
    }
    void disconnect() override { m_client.disconnect(); }

private:
    Stamps& m_stamps;
    RealtimeTranscriptionService m_client;
};

// One controller listening on a private X server, recording from a test microphone
// and streaming to a local fake proxy.
struct Rig {
    Trusted trust;
    FakeWindowSystem windows;
    XvfbServer server;
    std::optional<XFocusWindow> window;
    std::optional<XKeyInjector> keys;
    std::optional<PulseTestSource> mic;
    FakeWebSocketServer proxy;
    Stamps stamps;
    std::unique_ptr<RecordingController> controller;
    QString error;

    // Every failed check sets error and returns early, leaving later optionals empty and
    // controller null. Callers must test error before touching window, keys, mic or controller.
    Rig()
    {
        if (!server.isRunning()) {
            error = QStringLiteral("Xvfb not available");
            return;
        }
        if (!PulseTestSource::serverAvailable()) {
            error = QStringLiteral("no sound server (run inside scripts/desktop-session.sh)");
            return;
        }
        window.emplace(server.display());
        keys.emplace(server.display());
        mic.emplace();
        if (!window->isReady() || !keys->isOpen() || !mic->isLoaded()) {
            error = QStringLiteral("test desktop not ready");
            return;
        }
        // The fakes become the shared instances before the controller is built, so it reads them
        // from its first call.
        AccessibilityTrust::setShared(&trust);
        WindowSystem::setShared(&windows);
        windows.front = FrontmostApplication{7, 777, QStringLiteral("Editor")};
        KeychainHelper::setBackend(std::make_shared<FakeKeychain>());
        // Selects the test microphone by its name and silences the chirp, so only the test tone
        // feeds the recorder.
        AppSettings::shared().setAudioInputDeviceUID(mic->name());
        AppSettings::shared().setChirpSoundEnabled(false);
        // Points the controller's proxy base at the fake proxy.
        qputenv("ORVANE_PROXY_BASE", proxy.baseUrl().toUtf8());
        // The sound server may list a freshly loaded source late, so this polls the device manager
        // for up to 5 s.
        if (!FakeWebSocketServer::waitFor(
                [&] { return AudioDeviceManager().getDeviceID(mic->name()).has_value(); }, std::chrono::seconds(5))) {
            error = QStringLiteral("test microphone not listed");
            return;
        }
        RecordingController::Parts parts;
        parts.recorder = std::make_unique<TimedRecorder>(stamps);
        parts.stream = std::make_unique<TimedStream>(stamps, Scheduler::shared());
        // The grabber is created from a factory that listens on the private X server's display,
        // the one the key injector writes to.
        parts.grabber = [this] { return GlobalKeyGrabber::createX11(server.display()); };
        parts.launcherIsRunning = [] { return false; };
        controller = std::make_unique<RecordingController>(withSharedParts(std::move(parts)));
        if (!controller->startListening())
            error = QStringLiteral("shortcut not taken");
    }
    // The controller goes first while the fakes it was given still exist. The shared pointers are
    // then cleared, because trust and windows die with this Rig.
    ~Rig()
    {
        controller.reset();
        AppSettings::shared().setAudioInputDeviceUID(QString());
        WindowSystem::setShared(nullptr);
        AccessibilityTrust::setShared(nullptr);
    }

    bool cancelToIdle()
    {
        controller->cancelRecording();
        // Cancelling alone is not enough: the wait for idle ensures the next iteration starts from
        // a settled controller.
        return FakeWebSocketServer::waitFor([&] { return controller->state() == RecordingState::idle; });
    }

    // The newest stream connection's audio frames, with when the proxy read each.
    std::vector<std::int64_t> audioFramesReceivedNs() const
    {
        std::vector<std::int64_t> out;
        // Walks connections newest first and stops after the first upgraded /scribe one, so only
        // the current recording's stream counts.
        for (int i = proxy.connectionCount() - 1; i >= 0; --i) {
            const FakeWebSocketServer::Connection c = proxy.connection(i);
            if (!c.upgraded || !c.path.contains("/scribe"))
                continue;
            for (const FakeWebSocketServer::Frame& f : c.frames) {
                // Opcode 1 is a WebSocket text frame; only JSON messages of type "audio" are kept,
                // in the order the proxy read them.
                if (f.opcode != 1)
                    continue;
                const QJsonObject o = QJsonDocument::fromJson(f.payload).object();
                if (o.value(QLatin1String("type")).toString() == QLatin1String("audio"))
                    out.push_back(f.receivedNs);
            }
            break;
        }
        return out;
    }
};

void BM_ShortcutToRecorderStarted(benchmark::State& state)
{
    Rig rig;
    if (!rig.error.isEmpty()) {
        state.SkipWithError(rig.error.toUtf8().constData());
        return;
    }
    std::vector<double> started, asked, firstChunk;
    for (auto _ : state) {
        rig.stamps.reset();
        // Alt is pressed before t0, so the clock starts at the key that completes the shortcut.
        rig.keys->press(xAltL);
        const std::int64_t t0 = nowNs();
        rig.keys->press(xSpace); // returns once the server has the event
        const bool ok = FakeWebSocketServer::waitFor([&] { return rig.stamps.startedNs.load() != 0; });
        rig.keys->release(xSpace);
        rig.keys->release(xAltL);
        if (!ok || rig.controller->state() != RecordingState::recording) {
            state.SkipWithError("recorder did not start");
            return;
        }
        const double ms = double(rig.stamps.startedNs.load() - t0) / 1e6;
        state.SetIterationTime(ms / 1000.0);
        started.push_back(ms);
        // Splits the latency: shortcut delivery and controller dispatch up to askedNs, then the
        // recorder's own start up to startedNs.
        asked.push_back(double(rig.stamps.askedNs.load() - t0) / 1e6);
        // For scale: when the first ~100 ms chunk of audio reaches the controller.
        if (FakeWebSocketServer::waitFor([&] { return !rig.stamps.captured().empty(); }))
            firstChunk.push_back(double(rig.stamps.captured().front() - t0) / 1e6);
        // Each round cancels back to idle, so the next press starts a fresh recording rather than
        // stopping this one.
        if (!rig.cancelToIdle()) {
            state.SkipWithError("did not return to idle");
            return;
        }
    }
    BenchSupport::reportLatency(state, started);
    // Sorts each vector in place through its pointer and records the element at size / 2. With 40
    // samples that is index 20, the upper of the two middle values.
    for (auto [name, values] : {std::pair{"asked_median_ms", &asked}, std::pair{"first_chunk_median_ms", &firstChunk}}) {
        std::sort(values->begin(), values->end());
        if (!values->empty())
            state.counters[name] = (*values)[values->size() / 2];
    }
}
BENCHMARK(BM_ShortcutToRecorderStarted)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_CapturedChunkToSocket(benchmark::State& state)
{
    Rig rig;
    if (!rig.error.isEmpty()) {
        state.SkipWithError(rig.error.toUtf8().constData());
        return;
    }
    // A looping sine is played into the test microphone, so the recorder produces chunks for the
    // whole run.
    rig.mic->play(PulseTestSource::sine(440, 0.3, 1000), true);
    std::vector<double> samples;
    for (auto _ : state) {
        rig.stamps.reset();
        // Recording is started directly rather than by shortcut: this benchmark times only the
        // streaming path.
        rig.controller->startRecording();
        if (!FakeWebSocketServer::waitFor([&] { return rig.controller->isRealtimeActive(); }, std::chrono::seconds(10))) {
            state.SkipWithError("stream did not connect");
            return;
        }
        // Two seconds of live streaming.
        const std::int64_t liveFrom = rig.stamps.liveFromNs.load();
        // The condition is never true, so this waits the full 2 s while still processing events,
        // letting chunks stream.
        FakeWebSocketServer::waitFor([&] { return false; }, std::chrono::seconds(2));
        // Every chunk handed over so far has reached the proxy before the stream closes.
        const size_t handed = rig.stamps.captured().size();
        const bool arrived = FakeWebSocketServer::waitFor([&] { return rig.audioFramesReceivedNs().size() >= handed; });
        const std::vector<std::int64_t> captured = rig.stamps.captured();
        const std::vector<std::int64_t> received = rig.audioFramesReceivedNs();
        if (!arrived || !rig.cancelToIdle()) {
            state.SkipWithError("chunks did not arrive");
            return;
        }
        // The n-th audio frame is the n-th captured chunk; queued ones (captured before the
        // stream was live) measure the connect time, not the streaming path.
        std::vector<double> these;
        // Pairs the i-th captured chunk with the i-th audio frame, up to the shorter list. Chunks
        // stamped at or before liveFrom are skipped.
        for (size_t i = 0; i < std::min(captured.size(), received.size()); ++i) {
            if (captured[i] > liveFrom)
                these.push_back(double(received[i] - captured[i]) / 1e6);
        }
        if (these.empty()) {
            state.SkipWithError("no chunk captured while streaming");
            return;
        }
        std::sort(these.begin(), these.end());
        // The round's median becomes its iteration time: with 19 samples, index 9.
        state.SetIterationTime(these[these.size() / 2] / 1000.0);
        samples.insert(samples.end(), these.begin(), these.end());
    }
    rig.mic->stopPlaying();
    // The reported latency pools every round's streamed chunks, not the per-round medians.
    BenchSupport::reportLatency(state, samples);
    state.counters["chunks"] = double(samples.size());
}
BENCHMARK(BM_CapturedChunkToSocket)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The controller writes settings and logs; keep them out of the user's own.
    QTemporaryDir home;
    // Each XDG directory is created under the temporary home and exported before Qt starts, so
    // settings and logs resolve there.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const QString dir = home.path() + QLatin1Char('/') + QLatin1String(name);
        QDir().mkpath(dir);
        ::setenv(name, QFile::encodeName(dir).constData(), 1);
    }
    return BenchSupport::runWithQt(argc, argv);
}
