// The real engine program with a proxy that registers the device, on a bus
// whose keyring service has no keyring yet, so that making one would have to
// ask the user: the engine's own writes (the device token, the device it was
// issued for, the analytics identifier) ask the keyring once between them,
// are kept in memory, and the start goes on to ready.

#include "Helpers/Account/DeviceIdentifier.h"
#include "Helpers/Account/DeviceTokenManager.h"
#include "Helpers/Settings/AppSettings.h"
#include "support/DesktopEngineStage.h"
#include "support/EngineProcess.h"
#include "support/WaitUntil.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

QString lastLines(int count)
{
    const QStringList log = EngineProcess::logMessages();
    return log.mid(std::max<qsizetype>(0, log.size() - count)).join(QLatin1Char('\n'));
}

TEST(EngineKeyringNotOpen, OwnWritesAskTheKeyringOnceAndWaitInMemory)
{
    DesktopEngineStage stage(PrivateBus::Keyring::Empty);
    if (const QString missing = stage.missingPart(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    ASSERT_TRUE(stage.bus.isRunning());
    ASSERT_TRUE(stage.serveTranscript(QStringLiteral("unused")));
    QFile::remove(AppSettings::defaultFilePath());
    stage.writeDictationSettings();
    QFile::remove(EngineProcess::debugLogPath());

    ASSERT_TRUE(stage.startEngine(true));
    ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("OrvaneEngine ready!"), 15000))
        << stage.engine->output().toStdString();

    // Each of the three is kept in memory, whichever came first.
    const QStringList keys{QString::fromLatin1(DeviceTokenManager::kKeychainKey),
                           QString::fromLatin1(DeviceTokenManager::kKeychainDeviceIdKey),
                           QString::fromLatin1(DeviceIdentifier::kAnalyticsKey)};
    const auto keptInMemory = [&] {
        const QStringList log = EngineProcess::logMessages();
        for (const QString& key : keys) {
            const QString kept = QStringLiteral("Keyring: %1 is kept in memory until the keyring is open").arg(key);
            if (log.filter(kept).isEmpty())
                return false;
        }
        return true;
    };
    ASSERT_TRUE(waitUntil(keptInMemory, 20000)) << lastLines(40).toStdString();
    EXPECT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("Device token registered; kept in memory until the keyring is open"), 5000))
        << lastLines(40).toStdString();

    // One ask found the keyring not open; the others did not ask again.
    EXPECT_EQ(EngineProcess::logMessages().filter(QStringLiteral("Keyring: save failed for ")).size(), 1)
        << lastLines(40).toStdString();
    EXPECT_TRUE(stage.finish(HasFailure()));
}

} // namespace
