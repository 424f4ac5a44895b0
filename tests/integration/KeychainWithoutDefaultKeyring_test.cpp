// A fresh desktop session: the keyring service runs but holds no keyring yet,
// so anything stored would first have the user choose a password for a new
// one. What the engine stores on its own (the analytics identifier, the
// proxy's device token) never brings that prompt up: it waits in memory and
// is stored once the user's own save has the keyring made.

#include "Helpers/Account/DeviceIdentifier.h"
#include "Helpers/Account/DeviceTokenManager.h"
#include "Helpers/Secrets/KeychainHelper.h"
#include "support/LogTail.h"
#include "support/PrivateBus.h"
#include "support/QtTestPrinters.h"
#include "support/WaitScale.h"

#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// A prompter that takes the keyring's request to show a prompt, never shows
// one, and says each time it was asked.
class RecordingPrompter {
public:
    explicit RecordingPrompter(const PrivateBus& bus)
    {
        m_process.setProcessEnvironment(bus.environment());
        m_process.start(qEnvironmentVariable("ORVANE_BINARY_DIR") + QStringLiteral("/tests/bus_name_holder"),
                        {QStringLiteral("org.gnome.keyring.SystemPrompter"), QStringLiteral("--swallow-calls")});
        m_ready = m_process.waitForReadyRead(scaledWaitMs(5000)) && m_process.readLine().trimmed() == "ready";
    }
    ~RecordingPrompter()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool ready() const { return m_ready; }
    QStringList calls()
    {
        m_process.waitForReadyRead(0);
        while (m_process.canReadLine())
            m_calls << QString::fromUtf8(m_process.readLine().trimmed());
        return m_calls;
    }

private:
    QProcess m_process;
    bool m_ready = false;
    QStringList m_calls;
};

// The item's value as another program reads it, or nothing.
std::optional<QString> stored(const PrivateBus& bus, const char* account)
{
    QProcess tool;
    tool.setProcessEnvironment(bus.environment());
    tool.start(QStringLiteral("secret-tool"),
               {QStringLiteral("lookup"), QStringLiteral("xdg:schema"), QStringLiteral("com.kestrelworks.orvane.GenericPassword"),
                QStringLiteral("service"), QString::fromLatin1(KeychainHelper::kService), QStringLiteral("account"),
                QString::fromLatin1(account)});
    if (!tool.waitForFinished(scaledWaitMs(20000)) || tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(tool.readAllStandardOutput());
}

TEST(KeychainWithoutDefaultKeyring, WhatTheEngineStoresOnItsOwnWaitsForTheUsersSave)
{
    PrivateBus bus(PrivateBus::Accessibility::None, PrivateBus::Keyring::Empty);
    ASSERT_TRUE(bus.isRunning());
    RecordingPrompter prompter(bus);
    ASSERT_TRUE(prompter.ready());
    // The keychain connects to the bus on first use; this process has not yet.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    KeychainHelper::setBackend(nullptr); // the desktop's Secret Service
    LogTail log;

    // At start: the analytics identifier is made, and a device token comes in.
    DeviceIdentifier::Options options;
    options.keychainWait = std::chrono::milliseconds(scaledWaitMs(10000));
    DeviceIdentifier identity(options);
    const QString id = identity.analyticsId();
    ASSERT_FALSE(id.isEmpty());
    const QString token = QStringLiteral("ovd_0123456789abcdef");
    const QString tokenKey = QString::fromLatin1(DeviceTokenManager::kKeychainKey);
    EXPECT_NE(KeychainHelper::saveWhenOpen(tokenKey, token), KeychainError::none);

    // No prompt was asked for; both wait in memory, and this run reads them from there.
    QThread::msleep(200); // a prompt on its way would be here by now
    EXPECT_EQ(prompter.calls(), QStringList());
    EXPECT_EQ(stored(bus, DeviceIdentifier::kAnalyticsKey), std::nullopt);
    EXPECT_EQ(KeychainHelper::read(QString::fromLatin1(DeviceIdentifier::kAnalyticsKey), KeychainPrompt::never).value, id);
    EXPECT_EQ(KeychainHelper::read(tokenKey, KeychainPrompt::never).value, token);
    EXPECT_TRUE(log.contains(QStringLiteral("kept in memory until the keyring is open")));

    // The user saves a key in Settings and, asked for it, makes the keyring.
    ASSERT_TRUE(bus.makeDefaultKeyring());
    ASSERT_TRUE(KeychainHelper::save(QStringLiteral("user_api_key"), QStringLiteral("gsk-users-own")));
    EXPECT_EQ(stored(bus, "user_api_key"), QStringLiteral("gsk-users-own"));
    EXPECT_EQ(stored(bus, DeviceIdentifier::kAnalyticsKey), id);
    EXPECT_EQ(stored(bus, DeviceTokenManager::kKeychainKey), token);
    EXPECT_EQ(KeychainHelper::waitingValue(QString::fromLatin1(DeviceIdentifier::kAnalyticsKey)), std::nullopt);

    // The next start finds the same identifier.
    DeviceIdentifier nextRun(options);
    EXPECT_EQ(nextRun.analyticsId(), id);
    EXPECT_EQ(prompter.calls(), QStringList());
    KeychainHelper::setBackend(nullptr);
}

} // namespace
