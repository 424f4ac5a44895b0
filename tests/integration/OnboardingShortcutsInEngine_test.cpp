// The last three onboarding pages against the real engine (started by the
// launcher, on an X server of its own) with the fake proxy and spoken words in
// the test microphone: a combination recorded on the Shortcut page becomes the
// engine's grab at once (the old one lets go), the hold key chosen on the next
// page reaches it too, and on Try It the user's own keys start and stop test
// recordings whose outcome the page shows as the proxy gave it, failures and
// the background retry included; leaving the page disarms the engine, so the
// next press is no test.

#include "Shared/BundleIdentifiers.h"
#include "Shared/Defaults.h"
#include "launcher/Engine/EngineDefaults.h"
#include "launcher/Onboarding/MicrophoneTestStepViewModel.h"
#include "launcher/Onboarding/OnboardingContainerViewModel.h"
#include "launcher/Onboarding/OnboardingWindow.h"
#include "platform/SessionBus.h"
#include "support/DrawnItems.h"
#include "support/EngineProcess.h"
#include "support/FakeProxy.h"
#include "support/FakeWebSocketServer.h"
#include "support/KeyEvents.h"
#include "support/LaunchedEngineSession.h"
#include "support/Offscreen.h"
#include "support/PipelineProxyScript.h"
#include "support/PulseTestSource.h"
#include "support/QmlScene.h"
#include "support/QtTestPrinters.h"
#include "support/QuickItems.h"
#include "support/TestAudio.h"
#include "support/WaitUntil.h"
#include "support/XKeyInjector.h"
#include "support/XvfbServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

namespace {

constexpr int xControlL = 37, xD = 40, xAltL = 64, xSpace = 65, xAltR = 108, xEscape = 9;

const QString kEmailSample = QStringLiteral("Email to Maren about the meeting hey Maren just wanted to say I can't make it "
                                            "tomorrow let's find another time thanks");
const QString kTodoSample = QStringLiteral("Remind me to pick up groceries call the dentist back finish the report and send "
                                           "it to the team");
// What the fake proxy makes of them: raw transcripts and formatted texts that differ from each other.
const QString kStreamRaw = QStringLiteral("email to maren about the meeting hey maren i cant make it tomorrow");
const QString kStreamFormatted = QStringLiteral("Hi Maren,\n\nI can\u2019t make it tomorrow. Let\u2019s find another time.\n\nThanks");
const QString kRetryRaw = QStringLiteral("remind me to pick up groceries call the dentist back");
const QString kRetryFormatted = QStringLiteral("- Pick up groceries\n- Call the dentist back");

QByteArray frame(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

// The stream answers a commit with the committed transcript, then the formatted result.
FakeWebSocketServer::Script streamAnswering(const QString& raw, const QString& result)
{
    FakeWebSocketServer::Script script;
    script.commitReplies = {frame({{QStringLiteral("type"), QStringLiteral("transcript")}, {QStringLiteral("text"), raw}}),
                            frame({{QStringLiteral("type"), QStringLiteral("result")},
                                   {QStringLiteral("text"), result},
                                   {QStringLiteral("format"), QStringLiteral("email")},
                                   {QStringLiteral("provider"), QStringLiteral("fake")},
                                   {QStringLiteral("fallback"), false}})};
    // Long enough to see the page wait for the engine.
    script.commitReplyDelay = std::chrono::milliseconds(1500);
    return script;
}

FakeWebSocketServer::Script streamFailing()
{
    FakeWebSocketServer::Script script;
    script.commitReplies = {frame({{QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("message"), QStringLiteral("upstream down")}})};
    return script;
}

class OnboardingShortcutsInEngineTest : public ::testing::Test, protected DrawnItems {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runsOffscreen());
        ASSERT_TRUE(xvfb.isRunning());
        ASSERT_TRUE(keys.isOpen());
        if (!PulseTestSource::serverAvailable())
            GTEST_SKIP() << "no sound server (run inside scripts/desktop-session.sh)";
        ASSERT_TRUE(mic.isLoaded());
        emailSpeech = TestAudio::spoken(kEmailSample, speechDir.path());
        todoSpeech = TestAudio::spoken(kTodoSample, speechDir.path());
        ASSERT_GT(emailSpeech.size(), 16000 * 2) << "espeak-ng and sox make the speech";
        ASSERT_GT(todoSpeech.size(), 16000 * 2);

        FakeProxy::Options options;
        options.upgradePort = stream.port();
        proxy = std::make_unique<FakeProxy>(options);
        proxyScript = std::make_unique<PipelineProxyScript>(*proxy);
        ASSERT_TRUE(proxy->start());

        // The engine the launcher starts inherits these: its own X display, no model download, the fake proxy.
        savedDisplay = qgetenv("DISPLAY");
        qputenv("DISPLAY", xvfb.display());
        const QString missing = session.prepare(proxy->baseUrl().toUtf8());
        ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
        ASSERT_TRUE(EngineDefaults::writeEngineValues({{QStringLiteral("audioInputDeviceUID"), mic.name()},
                                                       {QStringLiteral("chirpSoundEnabled"), false}}));
    }
    void TearDown() override
    {
        window.reset();
        session.finish(HasFailure());
        qputenv("DISPLAY", savedDisplay);
    }

    QQuickWindow* drawnWindow() const override { return window->window(); }
    void shot(const QString& state)
    {
        QCoreApplication::processEvents();
        QmlScene::saveShot(window->window()->grabWindow(), QStringLiteral("onboarding-live-") + state + QStringLiteral("-dark"));
    }
    static int logCount(const QString& line) { return int(EngineProcess::logMessages().count(line)); }
    static bool waitForCount(const QString& line, int count, int timeoutMs = 15000)
    {
        return waitUntil([&] { return logCount(line) >= count; }, timeoutMs);
    }
    // The whole debug log, times included: a failure under load needs them.
    static std::string engineLog()
    {
        QFile log(EngineProcess::debugLogPath());
        return log.open(QIODevice::ReadOnly) ? log.readAll().toStdString() : std::string();
    }

    // One attempt on Try It: `start` begins the test recording, the words go
    // into the microphone once the engine hears it, `stop` ends it.
    void dictate(const QByteArray& words, const std::function<void()>& start, const std::function<void()>& stop,
                 const QString& recordingShot = {})
    {
        const QString micConfirmed = QStringLiteral("[PIPE] ② Mic confirmed — recording in progress");
        const int live = logCount(micConfirmed);
        // The words play from before the start, over and over: the engine stops a
        // test on its own 20 s after the start, and a loaded machine can spend
        // much of that before the test sees the microphone live.
        mic.play(words, true);
        start();
        ASSERT_TRUE(waitUntil([&] { return page->testState() == MicrophoneTestStepViewModel::TestState::recording; }, 15000))
            << engineLog();
        ASSERT_TRUE(waitForCount(micConfirmed, live + 1, 10000)) << engineLog();
        QElapsedTimer heard;
        heard.start();
        ASSERT_TRUE(waitUntil([&] { return page->recordingSeconds() >= 1; }, 3000));
        if (!recordingShot.isEmpty())
            shot(recordingShot);
        const qint64 wordsMs = words.size() / 32 + 300; // once through, at real pace
        // Real time, never stretched by the wait scale: the engine's limit is not.
        QTest::qWait(int(std::max<qint64>(0, wordsMs - heard.elapsed())));
        stop();
        mic.stopPlaying();
        ASSERT_TRUE(waitUntil([&] { return page->testState() != MicrophoneTestStepViewModel::TestState::recording; }, 10000))
            << engineLog();
    }
    void pressShortcut() { keys.chord({xControlL, xAltL}, xD); }

    XvfbServer xvfb{"1280x800x24"};
    XKeyInjector keys{xvfb.display()};
    PulseTestSource mic;
    QTemporaryDir speechDir;
    QByteArray emailSpeech;
    QByteArray todoSpeech;
    FakeWebSocketServer stream;
    // Declared first, so the proxy that calls it goes before it.
    std::unique_ptr<PipelineProxyScript> proxyScript;
    std::unique_ptr<FakeProxy> proxy;
    QByteArray savedDisplay;
    LaunchedEngineSession session;
    QmlScene renderer;
    std::unique_ptr<OnboardingWindow> window;
    MicrophoneTestStepViewModel* page = nullptr;
};

TEST_F(OnboardingShortcutsInEngineTest, ChosenKeysReachTheRunningEngineAndDriveItsTestDictation)
{
    const QString ignored = QStringLiteral("[PIPE] Hotkey triggered but launcher is running (onboarding) — ignoring");
    const QString reloaded = QStringLiteral("Settings reloaded");
    const QString armed = QStringLiteral("Received enterTestMode notification — arming test mode");
    const QString testStart = QStringLiteral("[PIPE] TEST: Starting test recording for onboarding");
    window = session.openAtShortcutPage(Scheduler::shared());
    ASSERT_TRUE(window);
    OnboardingState& state = window->container().state();

    // Shortcut: Control+Alt+D typed into the launcher's window.
    click(QStringLiteral("recordCustomButton"));
    ASSERT_NE(item(QStringLiteral("listeningText")), nullptr);
    shot(QStringLiteral("shortcut-listening"));
    typeCombo(window->window(), {{{XKey::controlL, Qt::ControlModifier}, {XKey::altL, Qt::AltModifier}}, XKey::d});
    QCoreApplication::processEvents();
    EXPECT_EQ(text(QStringLiteral("confirmedText")), QStringLiteral("**Ctrl + Alt + D** is set"));
    shot(QStringLiteral("shortcut-confirmed"));
    ASSERT_TRUE(waitUntil([&] { return state.currentStep() == OnboardingStep::holdToTalk; }));
    ASSERT_TRUE(waitForCount(reloaded, 1));

    // The engine let go of Alt+Space and holds the new combination.
    keys.chord({xAltL}, xSpace);
    keys.chord({xControlL, xAltL}, xD);
    ASSERT_TRUE(waitForCount(ignored, 1));
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(EngineProcess::logMessages().filter(QStringLiteral("Hotkey triggered")).size(), 1);

    // Hold to Talk: Right Alt, typed into the window.
    click(QStringLiteral("changeKeyButton"));
    sendKey(window->window(), XKey::altR);
    QCoreApplication::processEvents();
    EXPECT_EQ(text(QStringLiteral("holdKeyText")), QStringLiteral("Right Alt"));
    shot(QStringLiteral("hold-to-talk-chosen"));
    click(QStringLiteral("enableButton"));
    ASSERT_EQ(state.currentStep(), OnboardingStep::microphoneTest);
    ASSERT_TRUE(waitForCount(reloaded, 2));

    // Try It: armed on arrival, the instructions name the user's own keys.
    QCoreApplication::processEvents();
    page = qobject_cast<MicrophoneTestStepViewModel*>(window->container().page());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitForCount(armed, 1));
    EXPECT_EQ(text(QStringLiteral("shortcutText")), QStringLiteral("Ctrl + Alt + D"));
    EXPECT_EQ(text(QStringLiteral("holdText")), QStringLiteral("Hold Right Alt"));
    shot(QStringLiteral("try-it-ready"));

    // The email sample through the stream: the page shows the proxy's raw and formatted texts as they are.
    stream.setScript(streamAnswering(kStreamRaw, kStreamFormatted));
    dictate(emailSpeech, [&] { pressShortcut(); }, [&] { pressShortcut(); }, QStringLiteral("try-it-recording"));
    ASSERT_EQ(page->testState(), MicrophoneTestStepViewModel::TestState::processing);
    shot(QStringLiteral("try-it-processing"));
    // A slow machine can reach the page's give-up (the raw text shown as the
    // result) before the formatted text; the formatted text then replaces it.
    QElapsedTimer processing;
    processing.start();
    ASSERT_TRUE(waitUntil([&] { return page->formattedResult() == kStreamFormatted; }, 30000))
        << "after " << processing.elapsed() << " ms the page shows "
        << page->formattedResult().value_or(QStringLiteral("(nothing)")).toStdString() << "\n" << engineLog();
    EXPECT_EQ(page->rawTranscription(), kStreamRaw);
    EXPECT_EQ(text(QStringLiteral("rawText")), QStringLiteral("\u201C") + kStreamRaw + QStringLiteral("\u201D"));
    EXPECT_EQ(text(QStringLiteral("formattedText")), kStreamFormatted);
    EXPECT_EQ(text(QStringLiteral("resultTitle")), QStringLiteral("Orvane formatted it as:"));
    EXPECT_EQ(item(QStringLiteral("messagePanel")), nullptr);
    shot(QStringLiteral("try-it-result"));

    // The to-do sample with the proxy down: the stream and the upload fail, the
    // page says so, and the background retry's failure follows.
    click(QStringLiteral("nextButton"));
    ASSERT_EQ(page->selectedCard(), MicrophoneTestStepViewModel::SampleCard::todo);
    ASSERT_TRUE(waitForCount(armed, 2));
    stream.setScript(streamFailing());
    proxyScript->reply("/transcribe", FakeReply::text("unavailable", 503));
    proxyScript->reply("/transcribe", FakeReply::text("unavailable", 503).delay(1000));
    dictate(todoSpeech, [&] { pressShortcut(); }, [&] { pressShortcut(); });
    ASSERT_TRUE(waitUntil([&] { return page->isEngineMessage(); }, 20000)) << engineLog();
    EXPECT_EQ(page->formattedResult(), QStringLiteral("(Connection error — retrying...)"));
    EXPECT_EQ(text(QStringLiteral("messageText")), QStringLiteral("Connection error — retrying..."));
    EXPECT_NE(item(QStringLiteral("tryAgainButton")), nullptr);
    shot(QStringLiteral("try-it-retrying"));
    ASSERT_TRUE(waitUntil([&] { return page->engineMessage() == QStringLiteral("Check your internet and try again"); }, 10000))
        << engineLog();
    EXPECT_EQ(text(QStringLiteral("messageText")), QStringLiteral("Check your internet and try again"));
    shot(QStringLiteral("try-it-failed"));

    // Try Again, with the hold key this time: the upload fails once more and
    // the retry's text replaces the message.
    click(QStringLiteral("tryAgainButton"));
    ASSERT_EQ(page->testState(), MicrophoneTestStepViewModel::TestState::ready);
    ASSERT_TRUE(waitForCount(armed, 3));
    proxyScript->reply("/transcribe", FakeReply::text("unavailable", 503));
    proxyScript->reply("/transcribe", PipelineProxyScript::transcript(kRetryRaw).delay(700));
    proxyScript->reply("/format-v2", PipelineProxyScript::formatted(kRetryFormatted));
    dictate(todoSpeech, [&] { keys.press(xAltR); }, [&] { keys.release(xAltR); });
    ASSERT_TRUE(waitUntil([&] { return page->isEngineMessage(); }, 20000)) << engineLog();
    EXPECT_EQ(page->engineMessage(), QStringLiteral("Connection error — retrying..."));
    ASSERT_TRUE(waitUntil([&] { return page->hasFormattedResult() && !page->isEngineMessage(); }, 10000)) << engineLog();
    EXPECT_EQ(page->rawTranscription(), kRetryRaw);
    EXPECT_EQ(page->formattedResult(), kRetryFormatted);
    EXPECT_EQ(text(QStringLiteral("rawText")), QStringLiteral("\u201C") + kRetryRaw + QStringLiteral("\u201D"));
    EXPECT_EQ(text(QStringLiteral("formattedText")), kRetryFormatted);
    EXPECT_EQ(item(QStringLiteral("messagePanel")), nullptr);
    shot(QStringLiteral("try-it-todo-result"));
    EXPECT_EQ(logCount(testStart), 3);

    // Leaving disarms the engine: while the launcher runs the next press is
    // ignored, once it is gone the press dictates for real.
    const int ignoredBefore = logCount(ignored);
    click(QStringLiteral("nextButton"));
    EXPECT_TRUE(state.isFinished());
    ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("Received exitTestMode notification — disarming test mode")));
    pressShortcut();
    ASSERT_TRUE(waitForCount(ignored, ignoredBefore + 1));
    SessionBus::releaseName(QString::fromLatin1(BundleId::launcher));
    // The press counts only once the engine has seen the launcher go.
    ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("Launcher left the session bus — disarming test mode")))
        << engineLog();
    pressShortcut();
    ASSERT_TRUE(waitForCount(QStringLiteral("[PIPE] ① Start recording requested"), 1)) << engineLog();
    // Escape is the engine's only while it records.
    ASSERT_TRUE(waitUntil([] {
        return !EngineProcess::logMessages().filter(QStringLiteral("[ANALYTICS] recording_started")).isEmpty();
    }, 15000)) << engineLog();
    keys.tap(xEscape);
    ASSERT_TRUE(waitForCount(QStringLiteral("[PIPE] Cancel triggered via Escape"), 1)) << engineLog();
    EXPECT_EQ(logCount(testStart), 3);
}

} // namespace
