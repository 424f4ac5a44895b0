// Libraries the engine maps only when first needed: a process that never asks
// for them does not map them, and the first use loads them and works.
// One process on purpose: the order of the cases is the order of first uses.

#include "platform/FocusedFieldReader.h"
#include "platform/OnDemandLibrary.h"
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
TEST(OnDemandLibrariesTest, TheKeychainStoresReadsAndClears)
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

TEST(OnDemandLibrariesTest, TheAccessibilityLibraryComesWithTheFirstFieldRead)
{
    ASSERT_FALSE(mapped("libatspi.so"));
    // This program's own windows: whatever it finds, the read ends within its bound.
    FocusedFieldReader::shared().read(QCoreApplication::applicationPid(), std::chrono::milliseconds(2000));
    EXPECT_TRUE(mapped("libatspi.so"));
}

TEST(OnDemandLibrariesTest, AMissingLibraryGivesNoFunctionsAndIsNeverMapped)
{
    OnDemandLibrary missing("liborvane-no-such-library.so.0");
    EXPECT_EQ(missing.symbol("anything"), nullptr);
    EXPECT_EQ(missing.symbol("anything"), nullptr); // asked again: still none, no crash
    EXPECT_FALSE(missing.isMapped());
}

} // namespace
