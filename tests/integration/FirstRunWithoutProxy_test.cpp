// The build a user installs from the README names no proxy: on the real engine
// program, with no API key, a dictation and the onboarding's Try It are
// transcribed by the on-device model (already in the caches folder), and
// nothing of the start, the onboarding or the dictations leaves the machine;
// with the local fall-back turned off the shortcut is refused with a message;
// a key stored while the engine runs sends the next dictation to the user's
// service (the local fake here) without a restart.

#include "Core/OnDevice/LocalTranscriptionService.h"
#include "Helpers/Settings/AppSettings.h"
#include "Shared/Defaults.h"
#include "Shared/OrvaneNotification.h"
#include "support/DesktopEngineStage.h"
#include "support/EngineProcess.h"
#include "support/LauncherPeer.h"
#include "support/PulseTestSource.h"
#include "support/TinyWhisperModel.h"
#include "support/WaitUntil.h"
#include "support/XKeyInjector.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

namespace {
constexpr int xAltL = 64, xSpace = 65;
const QString kOnDeviceRoute = QStringLiteral("[PIPE] ⑤ Using local transcription mode");
const QString kRefused = QStringLiteral("WARNING: Recording/Transcription error: Please configure your API key in Settings");
const QString kKey = QStringLiteral("gsk_firstrun_key_0123456789");

class FirstRunWithoutProxy : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const QString missing = stage.missingPart(); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        ASSERT_TRUE(stage.ready(QStringLiteral("My very first dictation.")));
        ASSERT_TRUE(launcher.isConnected());
        stage.proxy.setHandler([](const FakeRequest& r) {
            if (r.path == "/openai/v1/audio/transcriptions")
                return FakeReply::json(R"({"text":"my very first dictation"})");
            return FakeReply::json("{}");
        });
        ASSERT_TRUE(stage.proxy.start());

        // A first start: a settings file with nothing but what the dictation needs.
        QFile::remove(AppSettings::defaultFilePath());
        stage.writeDictationSettings();
        AppSettings::shared().setLlmFormattingEnabled(false);
        AppSettings::shared().defaults().synchronize();
        ASSERT_TRUE(QDir().mkpath(LocalTranscriptionService::defaultDownloadBase()));
        ASSERT_TRUE(TinyWhisperModel::write(
            QDir(LocalTranscriptionService::defaultDownloadBase()).filePath(QStringLiteral("ggml-small.bin"))));
        QFile::remove(EngineProcess::debugLogPath());

        ASSERT_TRUE(stage.startEngine(false));
        ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("Hotkey listener started successfully"), 30000))
            << stage.engine->output().toStdString();
        ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("LocalWhisper loaded: openai_whisper-small"), 30000))
            << localRouteLog();
    }
    void TearDown() override
    {
        QFile::remove(QDir(LocalTranscriptionService::defaultDownloadBase()).filePath(QStringLiteral("ggml-small.bin")));
        EXPECT_TRUE(stage.finish(HasFailure()));
    }

    static int logCount(const QString& line) { return DesktopEngineStage::logCount(line); }
    // What the engine said about its on-device route, for a wait that ran out.
    static std::string localRouteLog()
    {
        const QStringList lines = EngineProcess::logMessages().filter(
            QRegularExpression(QStringLiteral("LocalWhisper|[Ll]ocal transcription|on-device|Transcription")));
        return lines.join(QLatin1Char('\n')).toStdString();
    }

    void dictate() { ASSERT_TRUE(stage.dictate()); }
    // Written into the engine's settings file, which it reads again when it changes.
    static void store(const QString& key, const QVariant& value)
    {
        Defaults file(AppSettings::defaultFilePath());
        file.set(key, value);
        file.synchronize();
    }
    DesktopEngineStage stage;
    LauncherPeer launcher{stage.bus.address(), QStringLiteral("first-run")};
};

TEST_F(FirstRunWithoutProxy, NoKeyTranscribesOnTheDeviceRefusesVisiblyWhenThatIsOffAndTakesAKeyAtOnce)
{
    // The first dictation, with no key: on the device.
    dictate();
    EXPECT_TRUE(waitUntil([] { return logCount(kOnDeviceRoute) == 1; }, 30000));
    EXPECT_EQ(logCount(kRefused), 0);

    // Try It on the onboarding's last page: on the device too, not "Check your internet".
    const QString armed = QStringLiteral("Received enterTestMode notification — arming test mode");
    // The first dictation's text is pasted and the engine is idle again (the model is slow on a busy machine).
    ASSERT_TRUE(waitUntil([] { return logCount(QStringLiteral("XTest paste keys posted")) == 1; }, 60000))
        << localRouteLog();
    QThread::msleep(500);
    // The onboarding is open: only its test recordings count.
    ASSERT_TRUE(launcher.claimLauncherName());
    ASSERT_TRUE(launcher.post(OrvaneNotification::enterTestMode));
    ASSERT_TRUE(waitUntil([&] { return logCount(armed) == 1; }, 10000));
    dictate();
    ASSERT_TRUE(launcher.waitToHear(OrvaneNotification::testResultReady, 1, 30000));
    const QString result = Defaults(AppSettings::defaultFilePath()).string(QStringLiteral("testTranscriptionResult"));
    EXPECT_FALSE(result.contains(QStringLiteral("internet"))) << result.toStdString();
    EXPECT_FALSE(result.contains(QStringLiteral("Connection error"))) << result.toStdString();
    EXPECT_TRUE(EngineProcess::logMessages().filter(QStringLiteral("[PIPE] TEST: Local result")).size() == 1)
        << result.toStdString();
    ASSERT_TRUE(launcher.post(OrvaneNotification::exitTestMode));
    QThread::msleep(500);
    launcher.releaseLauncherName(); // the onboarding is done

    // The user turned the fall-back off and has no key: the press is refused, on screen.
    store(QStringLiteral("localFallbackEnabled"), false);
    QThread::msleep(300);
    stage.keys.chord({xAltL}, xSpace);
    EXPECT_TRUE(waitUntil([] { return logCount(kRefused) == 1; }, 10000));

    // A key arrives while the engine runs: the next dictation goes to the user's service.
    store(QStringLiteral("apiKey"), kKey);
    QThread::msleep(300);
    dictate();
    ASSERT_TRUE(waitUntil([&] {
        for (const FakeRequest& r : stage.proxy.requests()) {
            if (r.path == "/openai/v1/audio/transcriptions")
                return true;
        }
        return false;
    }, 20000));
    for (const FakeRequest& r : stage.proxy.requests()) {
        if (r.path == "/openai/v1/audio/transcriptions") {
            EXPECT_EQ(r.header("Authorization"), std::optional<QByteArray>("Bearer " + kKey.toUtf8()));
        }
    }
    EXPECT_EQ(logCount(kOnDeviceRoute), 1) << "only the first dictation went to the device";
    EXPECT_EQ(logCount(kRefused), 1);
}

// On the device nothing leaves the machine: the start, the onboarding's first
// step (which warms the cloud's paths for a user who has them), its Try It and
// several dictations make no connection to the user's service (the local fake
// stands in for it, so a warm-up, an upload or a registration would reach it)
// and never try to warm one.
TEST_F(FirstRunWithoutProxy, OnTheDeviceNothingLeavesTheMachine)
{
    const QString pasted = QStringLiteral("XTest paste keys posted");
    ASSERT_TRUE(launcher.claimLauncherName());
    ASSERT_TRUE(launcher.post(OrvaneNotification::onboardingStep, QStringLiteral("Welcome"),
                              {{OrvaneNotification::stepKey, 0}}));
    ASSERT_TRUE(waitUntil([] { return logCount(QStringLiteral("Onboarding step: Welcome (0)")) == 1; }, 10000));
    ASSERT_TRUE(launcher.post(OrvaneNotification::enterTestMode));
    ASSERT_TRUE(waitUntil([] { return logCount(QStringLiteral("Received enterTestMode notification — arming test mode")) == 1; }, 10000));
    dictate();
    ASSERT_TRUE(launcher.waitToHear(OrvaneNotification::testResultReady, 1, 60000)) << localRouteLog();
    ASSERT_TRUE(launcher.post(OrvaneNotification::exitTestMode));
    launcher.releaseLauncherName(); // the onboarding is done: the shortcut is the engine's again
    ASSERT_TRUE(waitUntil([] { return logCount(QStringLiteral("Launcher left the session bus — disarming test mode")) == 1; }, 10000));

    for (int n = 1; n <= 3; ++n) {
        dictate();
        ASSERT_TRUE(waitUntil([&] { return logCount(pasted) == n; }, 60000)) << localRouteLog();
        QThread::msleep(300); // the paste lets go of its keys
    }
    EXPECT_EQ(logCount(kOnDeviceRoute), 3);
    EXPECT_EQ(stage.proxy.connectionCount(), 0) << stage.proxy.requestedPaths().join(' ').toStdString();
    const QStringList log = EngineProcess::logMessages();
    EXPECT_TRUE(log.filter(QStringLiteral("Warm-up")).isEmpty()) << log.filter(QStringLiteral("Warm-up")).join('\n').toStdString();
    EXPECT_TRUE(log.filter(QStringLiteral("warmed up")).isEmpty());
    EXPECT_TRUE(log.filter(QStringLiteral("PREWARM: Starting")).isEmpty());
    EXPECT_EQ(logCount(QStringLiteral("[PIPE] PREWARM: Skipped — on-device route")), 1);
}

} // namespace
