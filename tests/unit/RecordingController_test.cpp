#include "App/RealEngineServices.h"
#include "Core/Dictation/RecordingController.h"
#include "Core/Upload/TranscriptionService.h"
#include "Helpers/History/ClipboardHistory.h"
#include "Helpers/Settings/AppSettings.h"
#include "support/ControllerTestDoubles.h"
#include "support/DictationStores.h"
#include "support/FakeProxy.h"
#include "support/FileStamp.h"
#include "support/LogTail.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace std::chrono_literals;
using State = RecordingState;

namespace {
class RecordingDelegate : public RecordingControllerDelegate {
public:
    explicit RecordingDelegate(StatusBarController* bar) : m_bar(bar) {}
    std::vector<RecordingFailure> failures;
    void recordingControllerDidTranscribe(const QString&) override {}
    void recordingControllerDidFail(const RecordingFailure& e) override { failures.push_back(e); }
    void recordingControllerDidFallbackToLocal(const QString&) override {}
    StatusBarController* statusBarController() const override { return m_bar; }

private:
    StatusBarController* m_bar;
};

QByteArray chunk(int n) { return QByteArray(3200, char(n)); }

class RecordingControllerTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // Nothing leaves the machine: the proxy address refuses connections.
        qputenv("ORVANE_PROXY_BASE", "http://127.0.0.1:9");
        windows.front = FrontmostApplication{42, 4242, QStringLiteral("gedit")};
        AppSettings::shared().setChirpSoundEnabled(true);
        AppSettings::shared().setShowVisualFeedback(true);
        AppSettings::shared().defaults().remove(QStringLiteral("language"));
        makeController();
    }
    void TearDown() override { controller.reset(); }

    void makeController()
    {
        controller.reset();
        RecordingController::Parts parts;
        parts.launcherIsRunning = [this] { return launcherRunning; };
        parts.playStartSound = [this] { ++chirps; };
        parts.history = &stores.history;
        parts.metrics = &stores.metrics;
        parts.paster = &stores.paster;
        controller = doubles.makeControllerWithFakes(std::move(parts));
        recorder = doubles.fakeRecorder;
        stream = doubles.fakeStream;
        controller->setDelegate(&delegate);
    }

    void press() { ControllerTestDoubles::pressShortcut(*controller); }
    void release() { ControllerTestDoubles::releaseShortcut(*controller); }
    void connectStream(std::optional<RealtimeTranscriptionService::Error> error = std::nullopt, size_t index = 0)
    {
        stream->connections.at(index).completion(error);
    }

    ControllerTestDoubles doubles;
    ManualScheduler& scheduler = doubles.clock;
    FakeMicrophone& microphone = doubles.microphone;
    FakeWindowSystem& windows = doubles.windows;
    CallJournal& journal = doubles.journal;
    RecordingPill& pill = doubles.pill;
    RecordingStatusBar statusBar{journal};
    RecordingDelegate delegate{&statusBar};
    FakeRecorder* recorder = nullptr;
    FakeStream* stream = nullptr;
    bool launcherRunning = false;
    int chirps = 0;
    DictationStores stores;
    std::unique_ptr<RecordingController> controller;
};

TEST_F(RecordingControllerTest, ShortcutPressesWalkTheStatesAndDriveTheInterface)
{
    LogTail log;
    press();
    ASSERT_EQ(controller->state(), State::recording);
    EXPECT_EQ(recorder->starts, 1);
    EXPECT_EQ(chirps, 1);
    EXPECT_TRUE(controller->hotkeyManager().isRecording()); // Escape is taken only now
    ASSERT_TRUE(controller->targetApp());
    EXPECT_EQ(controller->targetApp()->pid, 4242);
    EXPECT_TRUE(log.contains(QStringLiteral("Saved target app: gedit (PID: 4242)")));
    EXPECT_TRUE(journal.calls.contains(QStringLiteral("statusBar.updateState:recording")));
    EXPECT_TRUE(journal.calls.contains(QStringLiteral("pill.showRecording")));

    // The recorder's levels go to the pill as they come, and the peak is kept.
    recorder->feedLevel(0.3f);
    recorder->feedLevel(0.1f);
    EXPECT_EQ(pill.levels(), (QList<float>{0.3f, 0.1f}));
    EXPECT_FLOAT_EQ(controller->peakAudioLevel(), 0.3f);

    journal.calls.clear();
    press();
    EXPECT_EQ(recorder->stops, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("[PIPE] ③ Stop recording — peak audio level: 0.3000")));
    // Handed over to the pipeline, which ends it (here in a failure: nothing listens at the proxy).
    EXPECT_EQ(controller->state(), State::processing);
    EXPECT_FALSE(controller->hotkeyManager().isRecording());
    ASSERT_TRUE(waitUntil([&] { return controller->state() == State::idle; }, 10000));
    EXPECT_EQ(journal.calls.mid(0, 2), (QStringList{QStringLiteral("statusBar.updateState:processing"),
                                                   QStringLiteral("pill.showProcessing")}));
    // Back to idle: the idle look first, then shown (visual feedback is on).
    const qsizetype idleLook = journal.calls.indexOf(QStringLiteral("pill.showIdle"));
    ASSERT_GE(idleLook, 0);
    EXPECT_EQ(journal.calls.indexOf(QStringLiteral("pill.show")), idleLook + 1);
    EXPECT_FALSE(controller->hotkeyManager().isRecording());
    recorder->feedLevel(0.9f);
    EXPECT_EQ(pill.levels().size(), 2) << "levels after the recording are not shown";
    EXPECT_FLOAT_EQ(controller->peakAudioLevel(), 0.3f);
    scheduler.advance(5s); // the microphone check of a finished recording does nothing
    EXPECT_FALSE(log.contains(QStringLiteral("mic not responding")));

    press();
    EXPECT_EQ(controller->state(), State::recording);
    EXPECT_EQ(recorder->starts, 2);
}

TEST_F(RecordingControllerTest, HoldToTalkReleaseCancelsBelowEightTenthsOfASecond)
{
    struct Case {
        std::chrono::milliseconds held;
        bool cancels;
    };
    for (const Case& c : {Case{790ms, true}, Case{800ms, false}, Case{2s, false}}) {
        SCOPED_TRACE(c.held.count());
        journal.calls.clear();
        const int stopsBefore = recorder->stops;
        press();
        ASSERT_EQ(controller->state(), State::recording);
        scheduler.advance(c.held);
        release();
        EXPECT_EQ(controller->state(), State::idle);
        EXPECT_EQ(recorder->stops - stopsBefore, c.cancels ? 0 : 1);
        EXPECT_EQ(journal.calls.contains(QStringLiteral("pill.showStatus:Cancelled:1.5")), c.cancels);
    }
    release(); // a release while idle does nothing
    EXPECT_EQ(controller->state(), State::idle);
}

TEST_F(RecordingControllerTest, StartIsRefusedWithoutMicrophoneOrWhenTheLauncherOwnsTheShortcut)
{
    microphone.status = MicrophoneAuthorization::Status::denied;
    controller->startRecording();
    EXPECT_EQ(controller->state(), State::idle);
    ASSERT_EQ(delegate.failures.size(), 1u);
    EXPECT_EQ(std::get<RecordingError>(delegate.failures[0]), RecordingError::noMicrophonePermission);

    // Not yet asked: the state stays idle while the question is open; only the first grant starts.
    microphone.status = MicrophoneAuthorization::Status::notDetermined;
    controller->startRecording();
    controller->startRecording();
    ASSERT_EQ(microphone.requests.size(), 2u);
    EXPECT_EQ(controller->state(), State::idle);
    microphone.status = MicrophoneAuthorization::Status::authorized;
    microphone.requests[0](true);
    microphone.requests[1](true);
    EXPECT_EQ(recorder->starts, 1);
    EXPECT_EQ(controller->state(), State::recording);
    controller->cancelRecording();

    launcherRunning = true;
    press();
    EXPECT_EQ(controller->state(), State::idle);
    controller->setShortcutTestMode(true);
    press();
    EXPECT_FALSE(controller->isShortcutTestMode());
    EXPECT_TRUE(AppSettings::shared().defaults().boolean(QStringLiteral("shortcutVerified")));
}

TEST_F(RecordingControllerTest, ShortcutWhileProcessingCancelsButThePillsStopDoesNot)
{
    recorder->holdAudio = true; // the audio has not been handed over yet
    press();
    press();
    ASSERT_EQ(controller->state(), State::processing);
    controller->stopRecording();
    EXPECT_EQ(controller->state(), State::processing);
    EXPECT_EQ(recorder->stops, 1);
    press();
    EXPECT_EQ(controller->state(), State::idle);
    EXPECT_TRUE(journal.calls.contains(QStringLiteral("pill.showStatus:Cancelled:1.5")));
}

// The shortcut pressed while the upload is under way drops the dictation: its
// recording goes with it instead of coming back as a failed entry at the next start.
TEST_F(RecordingControllerTest, CancelWhileUploadingDropsTheRecordingItSaved)
{
    FakeProxy proxy;
    // The warm-up is answered; the upload never is.
    proxy.setHandler([](const FakeRequest& request) {
        return request.method == "HEAD" ? FakeReply::text({}) : FakeReply::neverAnswer();
    });
    ASSERT_TRUE(proxy.start());
    qputenv("ORVANE_PROXY_BASE", proxy.baseUrl().toUtf8());
    AppSettings::shared().setLocalFallbackEnabled(false);
    press();
    connectStream(RealtimeTranscriptionService::RealtimeError::connectionFailed(QStringLiteral("refused")));
    recorder->capture(chunk(1));
    recorder->feedLevel(0.3f);
    scheduler.advance(100ms);
    press();
    ASSERT_TRUE(proxy.waitForRequests(2)); // the warm-up and the upload
    ASSERT_EQ(controller->state(), State::processing);
    const QDir recordings(stores.history.recordingsDir());
    ASSERT_EQ(recordings.entryList(QDir::Files).size(), 1) << "the recording is saved before the upload";

    press();
    EXPECT_EQ(controller->state(), State::idle);
    EXPECT_TRUE(recordings.entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(stores.history.getAll().isEmpty());
    qputenv("ORVANE_PROXY_BASE", "http://127.0.0.1:9");
}

// The real recorder hands the audio over after draining the device (up to a
// second): a cancel, or a newer recording, in that time must not receive it.
TEST_F(RecordingControllerTest, LateHandOverOfACancelledRecordingIsIgnored)
{
    recorder->holdAudio = true;
    press();
    recorder->capture(chunk(1));
    press();
    ASSERT_EQ(controller->state(), State::processing);
    press(); // cancels while the audio is still on its way
    ASSERT_EQ(controller->state(), State::idle);
    LogTail log;
    recorder->deliver(chunk(1));
    EXPECT_EQ(controller->state(), State::idle);
    EXPECT_FALSE(log.contains(QStringLiteral("[PIPE] ④")));

    press(); // a newer recording with its live stream
    connectStream(std::nullopt, 1);
    ASSERT_TRUE(controller->isRealtimeActive());
    const int disconnects = stream->disconnects;
    recorder->deliver(chunk(1));
    EXPECT_EQ(controller->state(), State::recording);
    EXPECT_TRUE(controller->isRealtimeActive());
    EXPECT_EQ(stream->disconnects, disconnects);
    EXPECT_FALSE(log.contains(QStringLiteral("[PIPE] ④")));
    EXPECT_EQ(log.count(QStringLiteral("Audio of an ended recording arrived late — ignored")), 2);

    press(); // its own hand-over is taken
    recorder->deliver(chunk(2));
    EXPECT_TRUE(log.contains(QStringLiteral("[PIPE] ④")));

    // A max-length stop that arrives after a cancel is dropped as well.
    press();
    controller->cancelRecording();
    controller->audioRecorderDidReachMaxDuration(chunk(3));
    EXPECT_EQ(controller->state(), State::idle);
    EXPECT_EQ(log.count(QStringLiteral("Audio of an ended recording arrived late — ignored")), 3);
}

// A recorder that fails while it drains leaves its audio unawaited: arriving
// during a later retry's processing, it must not start a second dictation.
TEST_F(RecordingControllerTest, AudioOfARecordingThatFailedWhileDrainingIsNotTakenByALaterRetry)
{
    const QString id = QStringLiteral("5D1F2C3A-0000-4000-8000-00000000A11D");
    // Saved in the history the controller was given: a retry looks nowhere else.
    const std::optional<QString> file = stores.history.saveRecordingData(QByteArray(3244, '\0'), id);
    ASSERT_TRUE(file);
    recorder->holdAudio = true;
    press();
    recorder->capture(chunk(1));
    recorder->feedLevel(0.3f);
    scheduler.advance(100ms);
    press(); // stopped; its audio still on its way
    ASSERT_EQ(controller->state(), State::processing);
    controller->audioRecorderDidFail(AudioRecorderError{AudioRecorderError::Kind::audioSystem, QStringLiteral("unplugged")});
    ASSERT_EQ(controller->state(), State::idle);

    // The retry's upload fails (nothing listens): no on-device model to fall back to here.
    AppSettings::shared().setLocalFallbackEnabled(false);
    LogTail log;
    controller->retryTranscription(*file, id);
    ASSERT_EQ(controller->state(), State::processing);
    recorder->deliver(chunk(1));
    EXPECT_FALSE(log.contains(QStringLiteral("[PIPE] ④"))) << log.text().toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Audio of an ended recording arrived late — ignored")));
    EXPECT_EQ(controller->transcriptionTask(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return controller->state() == State::idle; }, 20000));
    stores.history.deleteUnreferencedRecording(*file);
}

// A stop pressed while the maximum-length recording drains the device waits
// for that hand-over: it arrives as the maximum length's and is processed.
TEST_F(RecordingControllerTest, StopWhileTheMaximumLengthRecordingDrainsTakesItsAudio)
{
    recorder->holdAudio = true;
    press();
    recorder->capture(chunk(1));
    recorder->feedLevel(0.3f);
    scheduler.advance(100ms);
    recorder->recording = false; // the maximum length stopped the device; its audio is on its way
    press();
    ASSERT_EQ(controller->state(), State::processing);
    LogTail log;
    controller->audioRecorderDidReachMaxDuration(chunk(1));
    EXPECT_TRUE(log.contains(QStringLiteral("[PIPE] ④ Audio data ready — 3200 bytes"))) << log.text().toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Audio of an ended recording arrived late — ignored")));
    ASSERT_TRUE(ControllerTestDoubles::pipelineSettled(*controller, 20000));
    EXPECT_EQ(controller->state(), State::idle);
    EXPECT_EQ(stores.history.getAll().size(), 1) << "the dictation has its entry";
}

// A cancel between a test recording's stop and its audio hand-over leaves no
// test behind: the next ordinary dictation is pasted, not taken for a test.
TEST_F(RecordingControllerTest, CancelBeforeATestRecordingsHandOverClearsTheTest)
{
    recorder->holdAudio = true;
    controller->setTestModeArmed(true);
    press(); // a test recording
    ASSERT_TRUE(controller->isTestMode());
    recorder->capture(chunk(1));
    press(); // stopped; its audio still on its way
    ASSERT_EQ(controller->state(), State::processing);
    controller->cancelRecording();
    EXPECT_EQ(controller->state(), State::idle);
    recorder->deliver(chunk(1)); // late: dropped

    LogTail log;
    recorder->holdAudio = false;
    press();
    ASSERT_EQ(controller->state(), State::recording);
    EXPECT_FALSE(controller->isTestMode());
    recorder->capture(chunk(2));
    recorder->feedLevel(0.3f);
    scheduler.advance(100ms);
    press();
    EXPECT_TRUE(log.contains(QStringLiteral("[PIPE] ⑤ Starting transcription pipeline (realtime=false)..."))) << log.text().toStdString();
    ASSERT_TRUE(ControllerTestDoubles::pipelineSettled(*controller, 20000));
}

TEST_F(RecordingControllerTest, MaxLengthLeavesRecordingBeforeTheHandOver)
{
    press();
    journal.calls.clear();
    recorder->recording = false;
    controller->audioRecorderDidReachMaxDuration(QByteArray(320, '\0'));
    EXPECT_EQ(journal.calls.mid(0, 3), (QStringList{QStringLiteral("indicator.showError:Max length reached"),
                                                   QStringLiteral("statusBar.updateState:processing"),
                                                   QStringLiteral("pill.showProcessing")}));
    EXPECT_EQ(controller->state(), State::idle);
    press();
    EXPECT_EQ(controller->state(), State::recording) << "the next dictation starts normally";
}

TEST_F(RecordingControllerTest, SilentMicrophoneIsCaughtAfterFiveSeconds)
{
    press();
    recorder->recording = false; // the device went quiet on its own
    journal.calls.clear();
    scheduler.advance(4999ms);
    EXPECT_EQ(controller->state(), State::recording);
    scheduler.advance(1ms);
    EXPECT_EQ(controller->state(), State::idle);
    EXPECT_TRUE(AppSettings::shared().microphoneError());
    EXPECT_EQ(journal.calls.last(), QStringLiteral("indicator.showError:Mic not responding - check Settings"));
    ASSERT_EQ(delegate.failures.size(), 1u);
    // A failure the shell only logs, so "Mic not responding" stays the message on screen.
    EXPECT_EQ(delegate.failures[0], RecordingFailure(RecordingError::audioReadFailed));
    EXPECT_GE(stream->disconnects, 1) << "the stream of the dead recording is closed";
}

// Every start clears the microphone warning; one already clear leaves the
// settings file (which the launcher reads) untouched.
TEST_F(RecordingControllerTest, StartingARecordingRewritesTheSettingsOnlyToClearAWarning)
{
    AppSettings& settings = AppSettings::shared();
    const QString file = settings.defaults().filePath();
    for (const bool warned : {false, true}) {
        SCOPED_TRACE(warned ? "warning shown" : "no warning");
        settings.setMicrophoneError(warned);
        ASSERT_TRUE(settings.defaults().synchronize());
        QCoreApplication::processEvents();
        const FileStamp before = FileStamp::of(file);
        press();
        ASSERT_EQ(controller->state(), State::recording);
        QCoreApplication::processEvents(); // the settings' own deferred write
        EXPECT_FALSE(settings.microphoneError());
        EXPECT_EQ(FileStamp::of(file) == before, !warned);
        ControllerTestDoubles::pressEscape(*controller);
        ASSERT_EQ(controller->state(), State::idle);
    }
}

TEST_F(RecordingControllerTest, RecorderFailingAtStartLeavesIdleAndReportsTheRecorderError)
{
    LogTail log;
    recorder->failOnStart = true;
    press();
    EXPECT_EQ(controller->state(), State::idle);
    EXPECT_TRUE(stream->connections.empty());
    EXPECT_TRUE(log.contains(QStringLiteral("[PIPE] ② Audio recorder failed to start — skipping pipeline")));
    ASSERT_EQ(delegate.failures.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<AudioRecorderError>(delegate.failures[0]));
    EXPECT_EQ(chirps, 0);
}

// Every way out of a recording closes the upload client's pipeline: its
// warm-up must not keep a connection to the proxy open.
TEST_F(RecordingControllerTest, RecorderFailingAfterTheStartEndsTheUploadPipeline)
{
    FakeProxy proxy;
    ASSERT_TRUE(proxy.start());
    proxy.holdReplies(true);
    qputenv("ORVANE_PROXY_BASE", proxy.baseUrl().toUtf8());
    LogTail log;
    press();
    ASSERT_TRUE(proxy.waitForRequests(1)); // the warm-up, left unanswered
    controller->audioRecorderDidFail(AudioRecorderError{AudioRecorderError::Kind::audioSystem, QStringLiteral("unplugged")});
    EXPECT_EQ(controller->state(), State::idle);
    EXPECT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("[PIPE] Warm-up failed: cancelled")); }, 2000));
    proxy.holdReplies(false);
    qputenv("ORVANE_PROXY_BASE", "http://127.0.0.1:9");
}

TEST_F(RecordingControllerTest, ChunksAreQueuedUntilTheStreamConnectsThenFlushedInOrder)
{
    LogTail log;
    press();
    ASSERT_EQ(stream->connections.size(), 1u);
    const auto& conn = stream->connections[0];
    EXPECT_EQ(conn.proxyUrl, QStringLiteral("http://127.0.0.1:9"));
    EXPECT_EQ(conn.language, QStringLiteral("auto")); // the registered default
    EXPECT_EQ(conn.token, QString()) << "no device token yet";
    EXPECT_EQ(conn.context.value(QStringLiteral("appName")), QStringLiteral("gedit"));
    EXPECT_EQ(controller->transcriptionService().apiKey(), QStringLiteral("pending"));
    EXPECT_EQ(controller->transcriptionService().apiBaseURL(), QStringLiteral("http://127.0.0.1:9/transcribe"));

    for (int i = 0; i < 20; ++i)
        recorder->capture(chunk(i));
    EXPECT_TRUE(stream->sent.isEmpty());
    connectStream();
    recorder->capture(chunk(20));
    recorder->capture(chunk(21));
    QList<QByteArray> expected;
    for (int i = 0; i < 22; ++i)
        expected << chunk(i);
    EXPECT_EQ(stream->sent, expected);
    EXPECT_TRUE(controller->isRealtimeActive());
    EXPECT_TRUE(log.contains(QStringLiteral("[PIPE] ② WebSocket connected — streaming to proxy scribe (flushed 20 queued chunks)")));
}

TEST_F(RecordingControllerTest, FailedStreamKeepsRecordingAndSendsNothing)
{
    LogTail log;
    press();
    recorder->capture(chunk(1));
    connectStream(RealtimeTranscriptionService::RealtimeError::connectionFailed(QStringLiteral("refused")));
    recorder->capture(chunk(2));
    EXPECT_EQ(controller->state(), State::recording);
    EXPECT_TRUE(stream->sent.isEmpty());
    EXPECT_FALSE(controller->isRealtimeActive());
    EXPECT_EQ(stream->disconnects, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("[PIPE] ② Will use Groq fallback")));
}

TEST_F(RecordingControllerTest, LateConnectionOfAnEndedRecordingNeverGoesLive)
{
    struct Case {
        const char* name;
        std::function<void(RecordingControllerTest&)> end;
    };
    const Case cases[] = {
        {"stopped", [](RecordingControllerTest& t) { t.press(); }},
        {"cancelled", [](RecordingControllerTest& t) { t.controller->cancelRecording(); }},
        // Stopped before its stream connected: the upload delivers it.
        {"delivered by the upload",
         [](RecordingControllerTest& t) {
             t.recorder->feedLevel(0.3f);
             t.scheduler.advance(100ms);
             t.press();
             ASSERT_TRUE(ControllerTestDoubles::pipelineSettled(*t.controller, 20000));
             t.scheduler.advance(200ms);
             EXPECT_EQ(t.stores.paster.pastes, 1) << "delivered";
         }},
    };
    // The proxy answers the upload at once.
    FakeProxy proxy;
    ASSERT_TRUE(proxy.start());
    proxy.setHandler([](const FakeRequest& r) {
        return r.path == "/transcribe" ? FakeReply::json(R"({"text":"Hello there."})") : FakeReply::text("not found", 404);
    });
    qputenv("ORVANE_PROXY_BASE", proxy.baseUrl().toUtf8());
    size_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        press();
        recorder->capture(chunk(1));
        c.end(*this);
        ASSERT_EQ(controller->state(), State::idle);
        const int disconnectsBefore = stream->disconnects;
        connectStream(std::nullopt, index++);
        EXPECT_FALSE(controller->isRealtimeActive());
        EXPECT_TRUE(stream->sent.isEmpty());
        EXPECT_EQ(stream->disconnects, disconnectsBefore + 1) << "the late stream is closed";
    }

    // An old connection completing during a newer recording leaves the newer one alone.
    press();
    const size_t first = stream->connections.size() - 1;
    controller->cancelRecording();
    press();
    const int disconnectsBefore = stream->disconnects;
    connectStream(std::nullopt, first);
    EXPECT_EQ(stream->disconnects, disconnectsBefore);
    EXPECT_FALSE(controller->isRealtimeActive());
    connectStream(std::nullopt, first + 1);
    EXPECT_TRUE(controller->isRealtimeActive());
}

// Without a proxy the user's own key goes to the outside service: the model
// ids the clients send must be ones that service serves under these paths.
TEST_F(RecordingControllerTest, UsersKeyRouteTalksToTheOutsideServiceItsModelsLiveOn)
{
    qunsetenv("ORVANE_PROXY_BASE");
    AppSettings::shared().setApiKey(QStringLiteral("gsk_user_key"));
    makeController();
    TranscriptionService& upload = controller->transcriptionService();
    EXPECT_EQ(upload.apiBaseURL(), QStringLiteral("https://api.groq.com/openai/v1/audio/transcriptions"));
    EXPECT_EQ(upload.formattingApiBaseURL(), QStringLiteral("https://api.groq.com/openai/v1/chat/completions"));

    FakeProxy service;
    ASSERT_TRUE(service.start());
    qputenv("ORVANE_OUTSIDE_SERVICE_BASE", service.baseUrl().toUtf8());
    controller->reloadSettings();
    service.enqueue(FakeReply::json(R"({"text":"hello there"})"));
    service.enqueue(FakeReply::json(R"({"choices":[{"message":{"role":"assistant","content":"Hello there."}}]})"));
    EXPECT_EQ(upload.transcribe(QByteArray(64, '\0'), QStringLiteral("wav")).text, QStringLiteral("hello there"));
    EXPECT_EQ(upload.format(QStringLiteral("hello there"), std::nullopt).text, QStringLiteral("Hello there."));
    qunsetenv("ORVANE_OUTSIDE_SERVICE_BASE");
    qputenv("ORVANE_PROXY_BASE", "http://127.0.0.1:9");

    const std::vector<FakeRequest> requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].head.startsWith("POST /openai/v1/audio/transcriptions HTTP/1.1\r\n"));
    EXPECT_EQ(requests[0].header("Authorization"), QByteArray("Bearer gsk_user_key"));
    EXPECT_TRUE(requests[0].body.contains("name=\"model\"\r\n\r\nwhisper-large-v3-turbo\r\n"));
    EXPECT_TRUE(requests[1].head.startsWith("POST /openai/v1/chat/completions HTTP/1.1\r\n"));
    const QJsonObject chat = QJsonDocument::fromJson(requests[1].body).object();
    EXPECT_EQ(chat.value(QStringLiteral("model")).toString(), QStringLiteral("llama-3.1-8b-instant"));
    EXPECT_EQ(chat.value(QStringLiteral("messages")).toArray().last().toObject().value(QStringLiteral("content")).toString(),
              QStringLiteral("hello there"));
}

TEST_F(RecordingControllerTest, LanguageDiffersBetweenUploadAndStreamWhenStoredEmpty)
{
    AppSettings::shared().setLanguage(QStringLiteral(""));
    press();
    EXPECT_EQ(controller->transcriptionService().language(), QStringLiteral(""));
    EXPECT_EQ(stream->connections.at(0).language, QStringLiteral("en"));
}

TEST(RecordingControllerHallucinations, HoldsTheElevenPhrases)
{
    const auto& phrases = RecordingController::whisperHallucinations();
    EXPECT_EQ(phrases.size(), 11);
    EXPECT_TRUE(phrases.contains(QStringLiteral("thanks for watching.")));
    EXPECT_FALSE(phrases.contains(QStringLiteral("Thank you")));
}
} // namespace

// The token manager's first use reads the keyring over the session bus: the
// controller's set-up runs on the main thread at start and must not wait for
// it (it did, up to half a second under load). Held here until released.
TEST_F(RecordingControllerTest, SetUpDoesNotWaitForTheDeviceToken)
{
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    std::atomic<int> reads{0};
    controller.reset();
    RecordingController::Parts parts;
    parts.history = &stores.history;
    parts.metrics = &stores.metrics;
    parts.paster = &stores.paster;
    parts.deviceToken = [released, &reads]() -> DeviceTokenManager& {
        ++reads;
        released.wait_for(std::chrono::seconds(5));
        return RealEngineServices::deviceToken();
    };
    QElapsedTimer clock;
    clock.start();
    controller = doubles.makeControllerWithFakes(std::move(parts));
    const qint64 setUpMs = clock.elapsed();
    release->set_value();
    EXPECT_LT(setUpMs, 1000) << "the set-up waited for the device token";
    EXPECT_EQ(controller->transcriptionService().apiKey(), QStringLiteral("pending"));
    EXPECT_TRUE(waitUntil([&] { return reads.load() > 0; }, 5000)); // still looked at, off the main thread
    QThreadPool::globalInstance()->waitForDone(5000); // the pool's look at the token is over
    EXPECT_EQ(controller->transcriptionService().apiKey(), QStringLiteral("pending")); // no token held
    controller.reset();
}
