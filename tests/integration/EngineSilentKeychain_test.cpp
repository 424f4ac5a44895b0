// The real engine program on a session bus where the Secret Service's name is
// held by a program that takes every call and never answers (or answers
// late): start-up is not held by the keychain, and a shortcut press starts
// recording in the usual time without waiting on the keychain.

#include "Helpers/Settings/AppSettings.h"
#include "support/DesktopEngineStage.h"
#include "support/EngineProcess.h"
#include "support/HostileSecretService.h"
#include "support/PulseTestSource.h"
#include "support/WaitUntil.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {
constexpr int xAltL = 64, xSpace = 65;

// The engine's desktop with the Secret Service's name held by
// hostile_secret_service.py in `mode`, the fake proxy answering every call,
// and fresh settings and log.
struct KeychainStage {
    explicit KeychainStage(const QString& mode)
        : keychain(stage.bus, mode)
    {
    }
    ::testing::AssertionResult ready()
    {
        if (!stage.bus.isRunning() || !stage.mic.isLoaded() || !stage.keys.isOpen() || !keychain.ready())
            return ::testing::AssertionFailure() << "the bus, microphone, keys or keychain service did not come up";
        stage.proxy.setHandler([](const FakeRequest&) { return FakeReply::json("{}"); });
        if (!stage.proxy.start())
            return ::testing::AssertionFailure() << "the fake proxy did not start";
        QFile::remove(AppSettings::defaultFilePath());
        stage.writeDictationSettings();
        QFile::remove(EngineProcess::debugLogPath());
        return ::testing::AssertionSuccess();
    }

    DesktopEngineStage stage{PrivateBus::Keyring::None};
    HostileSecretService keychain;
};

TEST(EngineSilentKeychain, StartUpAndTheShortcutNeverWaitOnTheKeychain)
{
    KeychainStage set(QStringLiteral("silent"));
    if (const QString missing = set.stage.missingPart(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    ASSERT_TRUE(set.ready());
    DesktopEngineStage& stage = set.stage;
    HostileSecretService& keychain = set.keychain;

    // A build without a proxy: the one that reads the user's key.
    ASSERT_TRUE(stage.startEngine(false));
    // Within the usual start-up time, though no keychain call ever comes back.
    ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("OrvaneEngine ready!"), 15000))
        << stage.engine->output().toStdString();
    ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("Hotkey listener started successfully"), 15000));
    const auto keyReads = [&] { return keychain.calls(QStringLiteral("SearchItems"), QStringLiteral("user_api_key")); };
    ASSERT_TRUE(waitUntil([&] { return keyReads() >= 1; }));

    for (int press = 0; press < 2; ++press) {
        const int starts = DesktopEngineStage::recordingsConfirmed();
        stage.keys.chord({xAltL}, xSpace);
        ASSERT_TRUE(DesktopEngineStage::waitForRecordingAfter(starts)) << "press " << press;
        stage.keys.chord({xAltL}, xSpace);
        ASSERT_TRUE(waitUntil([&] { return EngineProcess::logMessages().filter(QStringLiteral("Stopped recording, ")).size() > press; }, 10000))
            << EngineProcess::logMessages().mid(EngineProcess::logMessages().size() - 40).join(QLatin1Char('\n')).toStdString();
    }
    // The key was asked for once, at start; the presses took it from memory.
    EXPECT_EQ(keyReads(), 1);
    EXPECT_TRUE(stage.finish(HasFailure()));
}

// A build with a proxy, whose first press opens the stream with the device
// token: the keyring answers each call after 2 s, so the engine's bounded read
// of the stored token is still under way when the user presses at once after
// start. The recording starts without waiting for that read to give up.
TEST(EngineSilentKeychain, TheFirstPressRecordsWhileTheDeviceTokenIsStillBeingRead)
{
    KeychainStage set(QStringLiteral("slow"));
    if (const QString missing = set.stage.missingPart(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    ASSERT_TRUE(set.ready());
    DesktopEngineStage& stage = set.stage;
    HostileSecretService& keychain = set.keychain;

    ASSERT_TRUE(stage.startEngine(true));
    ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("Hotkey listener started successfully"), 15000))
        << stage.engine->output().toStdString();
    const QString gaveUp = QStringLiteral("WARNING: Keyring read timed out (locked, or the service did not answer) — skipping cached token");
    ASSERT_FALSE(EngineProcess::logMessages().contains(gaveUp)) << "the press must come while the token is read";

    // The recording counts as started once the controller says so (after the
    // stream for it was opened, which takes the token as known by then).
    const auto startedAt = [](const QStringList& log) {
        for (qsizetype i = 0; i < log.size(); ++i) {
            if (log.at(i).contains(QStringLiteral("recording_started")))
                return i;
        }
        return qsizetype(-1);
    };
    stage.keys.chord({xAltL}, xSpace);
    ASSERT_TRUE(waitUntil([&] { return startedAt(EngineProcess::logMessages()) >= 0; }, 10000));
    const QStringList log = EngineProcess::logMessages();
    const qsizetype readEnded = log.indexOf(gaveUp);
    EXPECT_TRUE(readEnded < 0 || startedAt(log) < readEnded) << "the press waited for the keyring:\n"
                                                             << log.mid(std::max<qsizetype>(0, log.size() - 30)).join(QLatin1Char('\n')).toStdString();
    // The read runs beside the recording: on a busy machine it may reach the keyring only now.
    EXPECT_TRUE(waitUntil([&] { return keychain.calls(QStringLiteral("SearchItems"), QStringLiteral("orvane_device_token")) >= 1; }, 10000))
        << "the token was read";
    stage.keys.chord({xAltL}, xSpace);
    ASSERT_TRUE(waitUntil([&] { return !EngineProcess::logMessages().filter(QStringLiteral("Stopped recording, ")).isEmpty(); }, 10000));
    EXPECT_TRUE(stage.finish(HasFailure()));
}

} // namespace
