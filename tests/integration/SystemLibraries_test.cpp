// The system libraries the engine links (libsecret, libatspi) work within one
// process whatever else it has mapped.

#include "platform/FocusedFieldReader.h"
#include "platform/SecretStore.h"

#include <QCoreApplication>

#include <QFile>

#include <gtest/gtest.h>

namespace {

// Whether a shared object whose file name starts with `prefix` is mapped into this process.
bool mapped(const QByteArray& prefix)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const qsizetype slash = line.lastIndexOf('/');
        if (slash >= 0 && line.mid(slash + 1).startsWith(prefix))
            return true;
    }
    return false;
}

// libsecret (and the GLib bus stack under it) is linked: the keychain works
// within the process whatever else it has mapped.
TEST(SystemLibrariesTest, TheKeychainStoresReadsAndClears)
{
    const QString service = QStringLiteral("com.kestrelworks.orvane.on-demand-test");
    const SecretStore::Outcome stored = SecretStore::store(service, QStringLiteral("someone"), "s3cret");
    EXPECT_TRUE(stored.ok) << stored.error.toStdString();
    const SecretStore::Lookup found = SecretStore::lookup(service, QStringLiteral("someone"));
    EXPECT_EQ(found.value, std::optional<QByteArray>("s3cret")) << found.error.toStdString();
    // Only the item with both attributes matches.
    EXPECT_FALSE(SecretStore::lookup(service, QStringLiteral("someone else")).value);
    EXPECT_TRUE(SecretStore::clear(service, QStringLiteral("someone")).ok);
    EXPECT_FALSE(SecretStore::lookup(service, QStringLiteral("someone")).value);
}

TEST(SystemLibrariesTest, TheAccessibilityLibraryIsLinkedAndAReadEndsWithinItsBound)
{
    EXPECT_TRUE(mapped("libatspi.so"));
    // This program's own windows: whatever it finds, the read ends within its bound.
    FocusedFieldReader::shared().read(QCoreApplication::applicationPid(), std::chrono::milliseconds(2000));
}

} // namespace
