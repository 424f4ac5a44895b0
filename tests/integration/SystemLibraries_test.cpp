// The system libraries the engine maps through its modules (libsecret,
// libatspi) work within one process whatever else it has mapped.

#include "platform/FocusedFieldReader.h"
#include "platform/SecretStore.h"
#include "support/WaitUntil.h"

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

// libsecret (and the GLib bus stack under it), mapped by the first call: the
// keychain works within the process whatever else it has mapped.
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

TEST(SystemLibrariesTest, TheAccessibilityLibraryIsMappedByAReadThatEndsWithinItsBound)
{
    // This program's own windows: whatever it finds, the read ends within its bound.
    FocusedFieldReader::shared().read(QCoreApplication::applicationPid(), std::chrono::milliseconds(2000));
    // Mapped by the reader's thread, which may still be at it when a slow read gave up.
    EXPECT_TRUE(waitUntil([] { return mapped("libatspi.so"); }, 10000));
}

} // namespace
