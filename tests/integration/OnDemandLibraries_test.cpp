// Libraries the engine maps only when first needed: a process that never asks
// for them does not map them, and the first use loads them and works.
// One process on purpose: the order of the cases is the order of first uses.

#include "platform/FocusedFieldReader.h"
#include "platform/OnDemandLibrary.h"
#include "platform/SecretStore.h"

#include <QCoreApplication>

#include <QDir>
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

// Names of this process's threads.
QStringList threadNames()
{
    QStringList names;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll().trimmed());
    }
    return names;
}

TEST(OnDemandLibrariesTest, TheKeychainBringsNoGlibBusStack)
{
    const QString service = QStringLiteral("com.kestrelworks.orvane.on-demand-test");
    SecretStore::warmUp();
    const SecretStore::Outcome stored = SecretStore::store(service, QStringLiteral("someone"), "s3cret");
    EXPECT_TRUE(stored.ok) << stored.error.toStdString();
    const SecretStore::Lookup found = SecretStore::lookup(service, QStringLiteral("someone"));
    EXPECT_EQ(found.value, std::optional<QByteArray>("s3cret")) << found.error.toStdString();
    // Only the item with both attributes matches.
    EXPECT_FALSE(SecretStore::lookup(service, QStringLiteral("someone else")).value);
    EXPECT_TRUE(SecretStore::clear(service, QStringLiteral("someone")).ok);
    EXPECT_FALSE(SecretStore::lookup(service, QStringLiteral("someone")).value);

    // The keychain speaks over Qt's bus connection: no GLib bus library, and
    // none of the threads GLib's bus would start and keep.
    for (const char* name : {"libsecret-1.so", "libgio-2.0.so", "libgobject-2.0.so"})
        EXPECT_FALSE(mapped(name)) << name;
    const QStringList threads = threadNames();
    for (const char* name : {"gdbus", "gmain", "pool-"})
        EXPECT_FALSE(threads.join(QLatin1Char(' ')).contains(QLatin1String(name))) << name << " in " << threads.join(' ').toStdString();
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
