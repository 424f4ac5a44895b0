// The launcher's test dictation after its recording stopped, through the real
// controller: a scripted live stream, the upload client against the local fake
// proxy, and the launcher's view of the engine's settings and notices. A test
// dictation ends in the launcher's keys only: never pasted, kept or counted.

#include "Helpers/Settings/AppSettings.h"
#include "Shared/OrvaneNotification.h"
#include "platform/SessionBus.h"
#include "support/ControllerTestDoubles.h"
#include "support/DictationStores.h"
#include "support/FakeProxy.h"
#include "support/LogTail.h"
#include "support/OwnNotices.h"
#include "support/PipelineProxyScript.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QTemporaryDir>

#include <QDBusConnection>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString kStarted = OrvaneNotification::testRecordingStarted;
const QString kStopped = OrvaneNotification::testRecordingStopped;
const QString kReady = OrvaneNotification::testResultReady;

// Each test gets a fresh proxy, stores and controller, but AppSettings is a shared singleton and
// the session bus is shared with other tests. So SetUp rewrites every setting the pipeline reads,
// and TearDown clears what a single test changed.
class TestDictationPipelineTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // Notices travel over the session bus, so without it there is nothing to observe. A skip
        // inside SetUp stops the test body from running.
        if (!SessionBus::isConnected())
            GTEST_SKIP() << "needs the test desktop's session bus";
        // The proxy is started and its address exported before the controller is built at the end
        // of SetUp. The environment variable is how the upload client is pointed at this local
        // fake.
        ASSERT_TRUE(proxy.start());
        qputenv("ORVANE_PROXY_BASE", proxy.baseUrl().toUtf8());
        AppSettings& settings = AppSettings::shared();
        // These are the pipeline's defaults for every row: cloud transcription with formatting, no
        // local fallback and no chirp. The fallback test sets formatting again itself.
        settings.setLlmFormattingEnabled(true);
        settings.setLocalFallbackEnabled(false);
        settings.setDevMode(false);
        settings.setTranscriptionMode(TranscriptionMode::cloud);
        settings.setChirpSoundEnabled(false);

        // Other tests share this bus and run test dictations of their own: only ours count.
        launcher.acceptOnlyFrom(QDBusConnection::sessionBus().baseService());
        // Every notice the engine can send to the launcher is subscribed to. If any subscription
        // fails, the test stops before a controller exists.
        for (const QString& name : OrvaneNotification::toLauncher())
            ASSERT_TRUE(launcher.observe(name));
        QObject::connect(&launcher, &NoticeObserver::noticeReceived, [this](const QString& name, const QString&, const QVariantMap&) {
            // Other tests share this bus: only the test dictation's notices count.
            if (name.startsWith(QStringLiteral("com.orvane.test")))
                heard << name;
        });

        // The parts come from the stores. That way the history, metrics and paster the controller
        // writes to are the same ones expectNothingKept inspects.
        RecordingController::Parts parts = stores.parts();
        parts.launcherIsRunning = [] { return true; }; // the onboarding is open
        parts.deviceManager = devices;
        // The recorder and stream pointers are read from the doubles only after the controller has
        // been built with them. The fixture never deletes them.
        controller = doubles.makeControllerWithFakes(std::move(parts));
        recorder = doubles.fakeRecorder;
        stream = doubles.fakeStream;
    }
    void TearDown() override
    {
        // The controller goes first so no request is still running. Then the proxy variable is
        // pointed away from this fixture's proxy, which dies with the fixture. The outside-service
        // base and API key set by the refused-key test are also cleared, because the environment
        // and settings outlive the fixture.
        controller.reset();
        qputenv("ORVANE_PROXY_BASE", "http://127.0.0.1:9");
        qunsetenv("ORVANE_OUTSIDE_SERVICE_BASE");
        AppSettings::shared().setApiKey(QString());
    }

    // Replies for the same path queue up in order. The failed-upload test scripts a 502 and then
    // the retry's answer this way.
    void reply(const QByteArray& path, const FakeReply& next) { script.reply(path, next); }
    void press() { ControllerTestDoubles::pressShortcut(*controller); }

    // The launcher arms the test, the user speaks with the stream connected or not, and stops.
    void speak(bool streamed, float level = 0.3f)
    {
        // Arming first makes the next press a test recording rather than a dictation. The ASSERT
        // ends only this helper, not the calling test.
        controller->setTestModeArmed(true);
        press();
        ASSERT_EQ(controller->state(), RecordingState::recording);
        // Completing the newest stream connection with no error makes the stream count as
        // connected. An unstreamed test leaves it pending, so only the upload path can answer.
        if (streamed)
            stream->connections.back().completion(std::nullopt);
        // The recorder gets ten 3200-byte chunks, each filled with a different byte, then one
        // level reading. The default level is 0.3; 0.0 makes the take silent for the silence
        // check.
        for (int i = 0; i < 10; ++i)
            recorder->capture(QByteArray(3200, char(i + 1)));
        recorder->feedLevel(level);
        // Three seconds of virtual time pass between the two presses, so the second press stops a
        // recording with a length instead of a hold released too soon.
        scheduler.advance(3s);
        press();
    }
    bool hears(const QStringList& names)
    {
        // The wait lasts up to 15 s, the time a retry or formatting call needs to send its
        // notices.
        return waitUntil([&] { return OwnNotices::sameNotices(heard, names); }, 15000);
    }
    // The helper waits up to 30 s for the pipeline to finish. A failure ends only this helper; the
    // caller's next checks still run.
    void settle() { ASSERT_TRUE(ControllerTestDoubles::pipelineSettled(*controller, 30000)); }
    static QString stored(const QString& key)
    {
        // Defaults are synchronised before reading so the value the controller just wrote is seen.
        AppSettings::shared().defaults().synchronize();
        return AppSettings::shared().defaults().string(key);
    }
    // The count covers the whole test, not one row. That is why the table tests compare totals
    // after their loops.
    int requestsTo(const QByteArray& path) const { return script.requestsTo(path); }
    // Nothing of a test dictation is kept, counted or pasted.
    void expectNothingKept()
    {
        // No history entry, no recording file, no metrics entry and no paste. All four stores
        // belong to this fixture, so anything found came from its test dictations.
        EXPECT_TRUE(stores.history.getAll().isEmpty());
        EXPECT_TRUE(QDir(stores.history.recordingsDir()).entryList(QDir::Files).isEmpty());
        EXPECT_TRUE(stores.metrics.entries().isEmpty());
        EXPECT_TRUE(stores.paster.calls.isEmpty());
    }

    FakeProxy proxy;
    // Members are built in the order declared, so the proxy exists before the script that holds
    // it. The controller, declared last, is destroyed first.
    PipelineProxyScript script{proxy};
    ControllerTestDoubles doubles;
    ManualScheduler& scheduler = doubles.clock;
    std::shared_ptr<ListedDevices> devices = std::make_shared<ListedDevices>();
    DictationStores stores;
    NoticeObserver launcher;
    QStringList heard;
    FakeRecorder* recorder = nullptr;
    FakeStream* stream = nullptr;
    std::unique_ptr<RecordingController> controller;
};

TEST_F(TestDictationPipelineTest, TheStreamsResultGoesToTheLauncherAsTheStreamReturnedIt)
{
    // Each row gives the stream's committed answer and what the launcher's two keys must hold
    // afterwards.
    const struct {
        const char* what;
        ScribeResult result;
        QString expectedResult, expectedRaw;
    } rows[] = {
        {"text and raw transcript", {QStringLiteral("  Hello there, test.  "), QStringLiteral("hello there test"), QStringLiteral("plain"), {}, false},
         QStringLiteral("  Hello there, test.  "), QStringLiteral("hello there test")},
        {"no raw transcript: the text is the raw one", {QStringLiteral("Short."), std::nullopt, QStringLiteral("plain"), {}, false},
         QStringLiteral("Short."), QStringLiteral("Short.")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The heard list is cleared for each row. Otherwise hears would compare against the
        // previous row's notices as well.
        heard.clear();
        LogTail log;
        // The stream answers the commit itself, so the upload and formatting endpoints must stay
        // untouched.
        stream->commitAnswer = row.result;
        speak(true);
        settle();
        ASSERT_TRUE(hears({kStarted, kStopped, kReady})) << heard.join(' ').toStdString() << log.messages().join('\n').toStdString();
        // The text is stored as the stream returned it, surrounding blanks included. The log
        // checks the length: "  Hello there, test.  " is 22 characters.
        EXPECT_EQ(stored(QStringLiteral("testTranscriptionResult")), row.expectedResult);
        EXPECT_EQ(stored(QStringLiteral("testTranscriptionRaw")), row.expectedRaw);
        EXPECT_EQ(controller->state(), RecordingState::idle);
        EXPECT_FALSE(controller->isRealtimeActive());
        EXPECT_TRUE(log.contains(QStringLiteral("[PIPE] TEST: Realtime result: [%1 chars]").arg(row.result.text.size())));
    }
    // Both rows ended on the stream's answer, so neither the upload nor the formatting endpoint
    // was ever called.
    EXPECT_EQ(requestsTo("/transcribe") + requestsTo("/format-v2"), 0);
    expectNothingKept();

    // Only blanks: no speech.
    heard.clear();
    // A text of only spaces and a newline counts as no speech, so the launcher gets the fixed
    // microphone hint instead.
    stream->commitAnswer = ScribeResult{QStringLiteral(" \n "), std::nullopt, QStringLiteral("plain"), {}, false};
    speak(true);
    settle();
    ASSERT_TRUE(hears({kStarted, kStopped, kReady}));
    EXPECT_EQ(stored(QStringLiteral("testTranscriptionResult")), QStringLiteral("(No speech detected - make sure your mic is working)"));
}

TEST_F(TestDictationPipelineTest, AFailedStreamFallsBackToTheUploadFormattedWhenLongEnough)
{
    AppSettings::shared().setLlmFormattingEnabled(true);
    const struct {
        const char* what;
        bool streamed;
        QString upload;
        // No value means no formatting reply is scripted. The counted total at the end then proves
        // no formatting call was made.
        std::optional<QString> format; // the formatting call's answer, when one is made
        QString expected;
    } rows[] = {
        {"long enough: formatted", true, QStringLiteral("this is a test of the dictation"), QStringLiteral("This is a test of the dictation."),
         QStringLiteral("This is a test of the dictation.")},
        {"under 20 characters: as it came", true, QStringLiteral(" hello test "), std::nullopt, QStringLiteral(" hello test ")},
        {"no stream at all", false, QStringLiteral("batch only but long enough"), QStringLiteral("Batch only, but long enough."),
         QStringLiteral("Batch only, but long enough.")},
    };
    int formatCalls = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        heard.clear();
        LogTail log;
        // A commit timeout fails the stream. Every row therefore ends on the upload, streamed or
        // not.
        stream->commitAnswer = RealtimeTranscriptionService::Error(RealtimeTranscriptionService::RealtimeError::commitTimeout());
        reply("/transcribe", PipelineProxyScript::transcript(row.upload));
        if (row.format) {
            reply("/format-v2", PipelineProxyScript::formatted(*row.format));
            ++formatCalls;
        }
        speak(row.streamed);
        settle();
        ASSERT_TRUE(hears({kStarted, kStopped, kReady})) << heard.join(' ').toStdString();
        EXPECT_EQ(stored(QStringLiteral("testTranscriptionResult")), row.expected);
        // The raw key always holds the upload's transcript, whether or not formatting changed the
        // result.
        EXPECT_EQ(stored(QStringLiteral("testTranscriptionRaw")), row.upload);
        EXPECT_EQ(controller->state(), RecordingState::idle);
        // The logged length is that of the result the launcher received. For the first row that is
        // 32, the formatted sentence.
        EXPECT_TRUE(log.contains(QStringLiteral("[PIPE] TEST: Groq batch result: [%1 chars]").arg(row.expected.size())));
        // The stream's failure is logged only when a stream was connected; the third row never
        // connected one.
        EXPECT_EQ(log.contains(QStringLiteral("[PIPE] TEST: Realtime failed (")), row.streamed);
    }
    EXPECT_EQ(requestsTo("/format-v2"), formatCalls);
    expectNothingKept();
}

TEST_F(TestDictationPipelineTest, AFailedUploadIsAnnouncedAndRetriedOnceInTheBackground)
{
    const struct {
        const char* what;
        std::optional<QString> retry; // the retry's transcript; none: it fails too
        QString expected;
    } rows[] = {
        {"the retry gets through", QStringLiteral("hi there"), QStringLiteral("hi there")},
        {"the retry fails too", std::nullopt, QStringLiteral("(Check your internet and try again)")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        heard.clear();
        LogTail log;
        reply("/transcribe", FakeReply::text("upstream down", 502));
        // Two uploads per row: a 502, then the background retry's answer, either a transcript or a
        // second 502.
        reply("/transcribe", row.retry ? PipelineProxyScript::transcript(*row.retry) : FakeReply::text("still down", 502));
        speak(false);
        settle();
        // The result notice comes twice. The first carries the interim connection-error text and
        // the second the retry's outcome.
        ASSERT_TRUE(hears({kStarted, kStopped, kReady, kReady})) << heard.join(' ').toStdString();
        EXPECT_EQ(stored(QStringLiteral("testTranscriptionResult")), row.expected);
        EXPECT_TRUE(log.contains(QStringLiteral("[PIPE] TEST: Groq batch failed (")));
        // "hi there" is 8 characters, the length the log reports for the successful retry.
        EXPECT_TRUE(log.contains(row.retry ? QStringLiteral("[PIPE] TEST: Background retry succeeded: [8 chars]")
                                           : QStringLiteral("[PIPE] TEST: Background retry failed: ")));
        EXPECT_EQ(controller->state(), RecordingState::idle);
    }
    // Two rows, each with a failed upload and one retry, make four uploads in total.
    EXPECT_EQ(requestsTo("/transcribe"), 4);
    expectNothingKept();
}

// Silence is answered from the silence check; its recording goes like any test's.
TEST_F(TestDictationPipelineTest, ASilentTestIsAnsweredWithoutAnUploadAndNotKept)
{
    // Retention is switched on so a kept recording would show up in the recordings directory that
    // expectNothingKept checks.
    AppSettings::shared().setAudioRetentionDays(30);
    speak(true, 0.0f);
    settle();
    // This recorder hands its audio over inside the stop, so the answer may come before the stop's notice.
    ASSERT_TRUE(waitUntil([&] { return heard.size() >= 3; }, 15000)) << heard.join(' ').toStdString();
    EXPECT_EQ(heard.first(), kStarted);
    EXPECT_TRUE(heard.contains(kStopped) && heard.contains(kReady)) << heard.join(' ').toStdString();
    EXPECT_EQ(stored(QStringLiteral("testTranscriptionResult")), QStringLiteral("(No speech detected - make sure your mic is working)"));
    EXPECT_EQ(controller->state(), RecordingState::idle);
    EXPECT_EQ(requestsTo("/transcribe"), 0);
    expectNothingKept();
    // The launcher's page shows the answer: no floating message covers its buttons.
    EXPECT_TRUE(doubles.journal.calls.filter(QStringLiteral("indicator.show")).isEmpty())
        << doubles.journal.calls.join(' ').toStdString();

    // Another microphone is named on the page, never the one that heard nothing.
    devices->list << AudioInputDevice{QStringLiteral("desk"), QStringLiteral("Desk Mic")}
                  << AudioInputDevice{QStringLiteral("usb"), QStringLiteral("USB Mic")};
    // The default device is the one that heard nothing, so the hint names the other listed device.
    devices->defaultName = QStringLiteral("Desk Mic");
    heard.clear();
    speak(true, 0.0f);
    settle();
    ASSERT_TRUE(waitUntil([&] { return heard.contains(kReady); }, 15000)) << heard.join(' ').toStdString();
    EXPECT_EQ(stored(QStringLiteral("testTranscriptionResult")), QStringLiteral("(No speech detected - try USB Mic, chosen in Settings)"));
    EXPECT_TRUE(doubles.journal.calls.filter(QStringLiteral("indicator.show")).isEmpty());
}

TEST_F(TestDictationPipelineTest, ALateRetryNeverLandsInATestArmedSince)
{
    LogTail log;
    // The retry is delayed 800 ms, leaving time to re-arm the test after the interim text appears
    // and before the retry answers.
    reply("/transcribe", FakeReply::text("upstream down", 502));
    FakeReply late = PipelineProxyScript::transcript(QStringLiteral("old answer"));
    late.delayMs = 800;
    reply("/transcribe", late);
    speak(false);
    // This waits until the first upload's failure has been written as the interim text, which
    // shows the background retry is under way.
    ASSERT_TRUE(waitUntil([&] { return stored(QStringLiteral("testTranscriptionResult")) == QStringLiteral("(Connection error — retrying...)"); }, 15000));
    // The launcher starts over before the old retry answers.
    controller->setTestModeArmed(true);
    settle();
    // Re-arming makes the old retry's answer stale. The key keeps the interim text, and the log
    // records that the answer was dropped.
    EXPECT_EQ(stored(QStringLiteral("testTranscriptionResult")), QStringLiteral("(Connection error — retrying...)"));
    EXPECT_TRUE(log.contains(QStringLiteral("[PIPE] TEST: Background retry result dropped — test mode was armed again")));
    EXPECT_FALSE(log.contains(QStringLiteral("[PIPE] TEST: Background retry succeeded")));
}

// The user's own key refused by the service: the launcher hears that the key
// was refused, never a connection error, and the same key is not sent again.
TEST_F(TestDictationPipelineTest, ARefusedKeyOfTheUsersIsNamedAndNotSentAgain)
{
    // With the user's own key, requests go to the outside service's path. The fake proxy stands in
    // for that service through its base variable, and the proxy variable is removed.
    const QByteArray path = "/openai/v1/audio/transcriptions";
    qunsetenv("ORVANE_PROXY_BASE");
    qputenv("ORVANE_OUTSIDE_SERVICE_BASE", proxy.baseUrl().toUtf8());
    AppSettings::shared().setApiKey(QStringLiteral("gsk_wrong_key"));
    // The key is reloaded after being stored so the controller sends it on the next upload.
    controller->reloadSettings();
    reply(path, FakeReply::json(R"({"error":{"message":"Invalid API Key","type":"invalid_request_error"}})", 401));
    // A second reply is scripted anyway. The single request counted below shows it was never
    // fetched, because a refused key is not retried.
    reply(path, PipelineProxyScript::transcript(QStringLiteral("a retry that should never be asked")));

    speak(false);
    settle();
    ASSERT_TRUE(waitUntil([&] { return heard.contains(kReady); }, 15000)) << heard.join(' ').toStdString();
    EXPECT_EQ(stored(QStringLiteral("testTranscriptionResult")), QStringLiteral("(API key refused — check it in Settings)"));
    EXPECT_EQ(heard.count(kReady), 1);
    EXPECT_EQ(requestsTo(path), 1);
    expectNothingKept();
}

} // namespace
