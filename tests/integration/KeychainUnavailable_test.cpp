// Without a reachable secret service the keychain keeps nothing: saves fail,
// loads give nothing, the failures are logged, and no secret lands anywhere
// else (no plain-text fallback).

#include "Helpers/Secrets/KeychainHelper.h"
#include "support/LogTail.h"
#include "support/QtTestPrinters.h"

#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

namespace {

bool anyFileContains(const QString& root, const QByteArray& needle)
{
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            return true;
    }
    return false;
}

TEST(KeychainUnavailable, SaveFailsLoadGivesNothingAndNothingIsKeptInTheClear)
{
    // The keychain connects to the bus on first use; this process has not yet.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvane-no-bus");
    KeychainHelper::setBackend(nullptr);
    LogTail log;

    const QByteArray secret = "sk-unavailable-0123456789";
    EXPECT_FALSE(KeychainHelper::save(QStringLiteral("user_api_key"), QString::fromLatin1(secret)));
    EXPECT_EQ(KeychainHelper::load(QStringLiteral("user_api_key")), std::nullopt);
    KeychainHelper::remove(QStringLiteral("user_api_key"));

    EXPECT_TRUE(log.contains(QStringLiteral("Keyring: could not store user_api_key")));
    EXPECT_TRUE(log.contains(QStringLiteral("Keyring: could not read user_api_key")));
    for (const char* dir : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        EXPECT_FALSE(anyFileContains(qEnvironmentVariable(dir), secret)) << dir;
}

} // namespace
