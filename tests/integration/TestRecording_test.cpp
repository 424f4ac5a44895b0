// The launcher's test recording as the controller runs it: armed by the
// launcher, started and stopped by the shortcut or the launcher's commands,
// stopped by the safety stop on virtual time; every stage is written to the
// engine's settings and announced on the session bus.

#include "Core/Dictation/RecordingController.h"
#include "Helpers/Settings/AppSettings.h"
#include "Shared/OrvaneNotification.h"
#include "platform/SessionBus.h"
#include "support/ControllerTestDoubles.h"
#include "support/LogTail.h"
#include "support/OwnNotices.h"
#include "support/WaitUntil.h"

#include <QDBusConnection>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class TestRecordingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!SessionBus::isConnected())
            GTEST_SKIP() << "needs the test desktop's session bus";
        qputenv("ORVANE_PROXY_BASE", "http://127.0.0.1:9");
        AppSettings::shared().setChirpSoundEnabled(true);
        // Other tests share this bus and run test dictations of their own: only ours count.
        launcher.acceptOnlyFrom(QDBusConnection::sessionBus().baseService());
        for (const QString& name : OrvaneNotification::toLauncher())
            ASSERT_TRUE(launcher.observe(name));
        QObject::connect(&launcher, &NoticeObserver::noticeReceived,
                         [this](const QString& name, const QString&, const QVariantMap&) {
                             if (name.startsWith(QStringLiteral("com.orvane.test")))
                                 heard << name;
                         });
        RecordingController::Parts parts;
        parts.launcherIsRunning = [] { return true; }; // the onboarding is open
        parts.playStartSound = [this] { ++chirps; };
        controller = doubles.makeController(std::move(parts));
        stream = doubles.stream;
    }
    void TearDown() override { controller.reset(); }

    void press() { ControllerTestDoubles::pressShortcut(*controller); }
    bool hears(const QStringList& names) { return waitUntil([&] { return OwnNotices::sameNotices(heard, names); }); }
    static QString stored(const QString& key)
    {
        AppSettings::shared().defaults().synchronize();
        return AppSettings::shared().defaults().string(key);
    }

    ControllerTestDoubles doubles;
    ManualScheduler& clock = doubles.clock;
    NoticeObserver launcher;
    QStringList heard;
    StubStream* stream = nullptr;
    int chirps = 0;
    std::unique_ptr<RecordingController> controller;
};

TEST_F(TestRecordingTest, TheArmedShortcutRecordsATestAndAnnouncesEachStage)
{
    controller->setTestModeArmed(true);
    LogTail log;
    press();
    ASSERT_EQ(controller->state(), RecordingState::recording);
    EXPECT_TRUE(controller->isTestMode());
    EXPECT_EQ(chirps, 1);
    ASSERT_EQ(stream->openings.size(), 1u);
    ASSERT_TRUE(hears({OrvaneNotification::testRecordingStarted}));

    // Each transcript the stream commits is the launcher's at once.
    stream->commit(QStringLiteral("hello so far"));
    ASSERT_TRUE(hears({OrvaneNotification::testRecordingStarted, OrvaneNotification::testRawReady}));
    EXPECT_EQ(stored(QStringLiteral("testTranscriptionRaw")), QStringLiteral("hello so far"));
    EXPECT_TRUE(log.messages().contains(QStringLiteral("[PIPE] TEST: Raw transcript arrived, notifying launcher")));

    press();
    EXPECT_FALSE(controller->isTestMode());
    EXPECT_FALSE(controller->isTestModeArmed()); // the next press is an ordinary one again
    ASSERT_TRUE(waitUntil([&] { return heard.contains(OrvaneNotification::testRecordingStopped); }));
    EXPECT_TRUE(log.messages().contains(QStringLiteral("[PIPE] TEST: Stopping test recording")));
}

TEST_F(TestRecordingTest, ATestNobodyStopsEndsAfterTwentySecondsOfVirtualTime)
{
    controller->setTestModeArmed(true);
    LogTail log;
    controller->startTestRecording();
    ASSERT_EQ(controller->state(), RecordingState::recording);
    clock.advance(19'999ms);
    EXPECT_EQ(controller->state(), RecordingState::recording);
    clock.advance(1ms);
    EXPECT_NE(controller->state(), RecordingState::recording);
    EXPECT_TRUE(log.messages().contains(QStringLiteral("[PIPE] TEST: Safety auto-stop at 20s")));
    EXPECT_TRUE(log.messages().contains(QStringLiteral("[PIPE] TEST: Stopping test recording")));

    // A test stopped by hand leaves no safety stop behind.
    controller->cancelRecording();
    controller->startTestRecording();
    controller->stopTestRecording();
    controller->cancelRecording();
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(TestRecordingTest, TheLaunchersCommandsOutsideATestChangeNothing)
{
    // Its record command during a dictation is ignored.
    controller->startRecording();
    ASSERT_EQ(controller->state(), RecordingState::recording);
    controller->startTestRecording();
    EXPECT_FALSE(controller->isTestMode());
    controller->cancelRecording();
    // Its stop command with no test running does nothing.
    LogTail log;
    controller->stopTestRecording();
    EXPECT_EQ(controller->state(), RecordingState::idle);
    QCoreApplication::processEvents();
    EXPECT_TRUE(heard.isEmpty());
    EXPECT_TRUE(log.messages().filter(QStringLiteral("[PIPE]")).isEmpty()) << log.text().toStdString();
}

// A cancel clears the test flag: the user's next dictation is an ordinary one
// and its transcripts never reach the launcher's keys.
TEST_F(TestRecordingTest, AfterACancelledTestTheNextDictationIsOrdinary)
{
    controller->setTestModeArmed(true);
    controller->startTestRecording();
    controller->cancelRecording();
    EXPECT_FALSE(controller->isTestMode());
    controller->setTestModeArmed(false);

    AppSettings::shared().defaults().remove(QStringLiteral("testTranscriptionRaw"));
    AppSettings::shared().defaults().synchronize();
    controller->startRecording();
    ASSERT_EQ(controller->state(), RecordingState::recording);
    EXPECT_FALSE(controller->isTestMode());
    stream->commit(QStringLiteral("a private dictation"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(stored(QStringLiteral("testTranscriptionRaw")).isNull());
    controller->cancelRecording();
}

TEST_F(TestRecordingTest, AMicrophoneFailureEndsTheTestWithItsFixedText)
{
    controller->setTestModeArmed(true);
    controller->startTestRecording();
    controller->audioRecorderDidFail(AudioRecorderError{AudioRecorderError::Kind::recordingFailed, {}});
    EXPECT_EQ(controller->state(), RecordingState::idle);
    EXPECT_FALSE(controller->isTestMode());
    ASSERT_TRUE(waitUntil([&] { return heard.contains(OrvaneNotification::testResultReady); }));
    EXPECT_EQ(stored(QStringLiteral("testTranscriptionResult")),
              QStringLiteral("(No mic detected - check Settings > Privacy > Microphone)"));
}

// The launcher shows a test recording until it hears how it ended: a hold let
// go too soon is answered with a message, and a stop from elsewhere (the
// pill) ends it as a test, never as a dictation to paste.
TEST_F(TestRecordingTest, EveryEndOfATestRecordingIsAnsweredAsATest)
{
    controller->setTestModeArmed(true);
    controller->startTestRecording();
    clock.advance(RecordingController::kMinimumHold - 1ms);
    ControllerTestDoubles::releaseShortcut(*controller);
    EXPECT_EQ(controller->state(), RecordingState::idle);
    EXPECT_FALSE(controller->isTestMode());
    ASSERT_TRUE(hears({OrvaneNotification::testRecordingStarted, OrvaneNotification::testResultReady}));
    EXPECT_EQ(stored(QStringLiteral("testTranscriptionResult")),
              QStringLiteral("(Recording cancelled - hold the key while you speak)"));

    heard.clear();
    LogTail log;
    controller->startTestRecording();
    controller->stopRecording();
    EXPECT_FALSE(controller->isTestMode());
    EXPECT_FALSE(controller->isTestModeArmed());
    EXPECT_TRUE(log.messages().contains(QStringLiteral("[PIPE] TEST: Stopping test recording")));
    EXPECT_TRUE(log.messages().filter(QStringLiteral("③ Stop recording")).isEmpty());
    ASSERT_TRUE(waitUntil([&] { return heard.contains(OrvaneNotification::testRecordingStopped); }));
    controller->cancelRecording();

    // A dictation cancelled outside a test tells the launcher nothing.
    heard.clear();
    controller->startRecording();
    controller->cancelRecording();
    QCoreApplication::processEvents();
    EXPECT_TRUE(heard.isEmpty());
}

} // namespace
