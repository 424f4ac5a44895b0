// The hardware UUID (derived from the machine id, with the stored fallback)
// and the analytics identifier (keychain, with the bounded first read).

#include "Helpers/Account/DeviceIdentifier.h"
#include "Shared/Defaults.h"
#include "support/FakeKeychain.h"
#include "support/LogTail.h"
#include "support/QtTestPrinters.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>

namespace {

// Anchored pattern for upper-case hex in 8-4-4-4-12 groups. Every identifier these tests get back
// must match it, generated or derived.
const QRegularExpression kUpperUuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));

// Every test gets its own temporary directory, which holds both the machine-id file and the
// defaults store, and a fake keychain that lasts for the test.
class DeviceIdentifierTest : public ::testing::Test {
protected:
    // keychainWait is shortened to 200 ms so the slow-keychain test ends quickly. The defaults
    // callback hands out the fixture's own store, so a value written by one DeviceIdentifier is
    // seen by the next instance in the same test.
    DeviceIdentifier::Options options(const QStringList& machineIdPaths)
    {
        DeviceIdentifier::Options o;
        o.machineIdPaths = machineIdPaths;
        o.keychainWait = std::chrono::milliseconds(200);
        o.defaults = [this]() -> Defaults& { return defaults; };
        return o;
    }
    // Writes the bytes exactly as given, with no newline added. Each call rewrites the same
    // machine-id path and returns it.
    QString writeMachineId(const QByteArray& content)
    {
        const QString path = dir.path() + QStringLiteral("/machine-id");
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return path;
    }

    // Members are built in declaration order, so dir exists before defaults is built from its
    // path.
    QTemporaryDir dir;
    Defaults defaults{dir.path() + QStringLiteral("/engine.json")};
    ScopedFakeKeychain keychain;
};

TEST_F(DeviceIdentifierTest, HardwareUuidIsAKeyedHashOfTheMachineIdNeverTheIdItself)
{
    const QByteArray machineId = "4c4c4544003957108052b4c04f384d32";
    // The file holds the id plus "\n", yet the result must equal uuidFromMachineId of the bare id,
    // so the trailing newline has to be stripped before hashing.
    DeviceIdentifier identifier(options({writeMachineId(machineId + "\n")}));
    const QString uuid = identifier.hardwareUUID();
    EXPECT_TRUE(kUpperUuid.match(uuid).hasMatch()) << uuid.toStdString();
    EXPECT_EQ(uuid, DeviceIdentifier::uuidFromMachineId(machineId)); // stable across runs
    // Lower-cased with the dashes removed, the UUID would equal the raw id if it were only the id
    // reformatted. This check rules that out.
    EXPECT_NE(uuid.toLower().remove(QLatin1Char('-')), QString::fromLatin1(machineId));
    // Ids that differ only in their last hex digit must give different UUIDs.
    EXPECT_NE(uuid, DeviceIdentifier::uuidFromMachineId("4c4c4544003957108052b4c04f384d33"));
    // When a machine id is found, no fallback value is written to defaults.
    EXPECT_FALSE(defaults.hasStoredValue(QStringLiteral("orvane_device_id")));
}

TEST_F(DeviceIdentifierTest, WithoutAMachineIdARandomUuidIsStoredAndReused)
{
    // Two paths: one file doesn't exist, and the other holds only blanks. A whitespace-only
    // machine id counts as none.
    const QStringList missing{dir.path() + QStringLiteral("/none"), writeMachineId("  \n")};
    const QString first = DeviceIdentifier(options(missing)).hardwareUUID();
    EXPECT_TRUE(kUpperUuid.match(first).hasMatch()) << first.toStdString();
    // The generated value is kept in defaults under "orvane_device_id". That stored value is what
    // the next instance reads back.
    EXPECT_EQ(defaults.string(QStringLiteral("orvane_device_id")), first);
    // A later run (a new instance) returns the same text.
    EXPECT_EQ(DeviceIdentifier(options(missing)).hardwareUUID(), first);
}

TEST_F(DeviceIdentifierTest, AnalyticsIdComesFromTheKeychainOrIsMadeOnce)
{
    keychain->setItem(QStringLiteral("orvane_analytics_device_id"), QStringLiteral("STORED-ID"));
    DeviceIdentifier stored(options({}));
    EXPECT_EQ(stored.analyticsId(), QStringLiteral("STORED-ID"));

    DeviceIdentifier fresh(options({}));
    // The empty item is set after `fresh` is built. This only counts as missing if the keychain is
    // read at the first analyticsId() call, not in the constructor.
    keychain->setItem(QStringLiteral("orvane_analytics_device_id"), QString());
    LogTail log;
    const QString made = fresh.analyticsId();
    EXPECT_TRUE(kUpperUuid.match(made).hasMatch());
    EXPECT_EQ(keychain->item(QStringLiteral("orvane_analytics_device_id")), made);
    EXPECT_TRUE(log.contains(QStringLiteral("Generated new analytics device ID")));

    // Later reads touch nothing, also when two threads ask first at once.
    const int loads = keychain->loads;
    EXPECT_EQ(fresh.analyticsId(), made);
    EXPECT_EQ(keychain->loads, loads);
    // A new instance is asked from two threads at once. If each thread generated its own id, the
    // two results would differ.
    DeviceIdentifier racing(options({}));
    auto a = std::async(std::launch::async, [&] { return racing.analyticsId(); });
    auto b = std::async(std::launch::async, [&] { return racing.analyticsId(); });
    EXPECT_EQ(a.get(), b.get());
}

// Both identifiers travel as the "X-Device-ID" header: a stored one that could
// not be a header value (a line break, a huge blob) counts as missing.
TEST_F(DeviceIdentifierTest, StoredIdentifiersThatCouldNotBeAHeaderAreReplaced)
{
    // Three unusable values: a CR LF followed by a second header line, 200 characters, and a value
    // containing a space. Each one must be replaced with a fresh UUID, and that UUID must be
    // written back.
    const QString injected = QStringLiteral("ID\r\nX-Injected: 1");
    for (const QString& bad : {injected, QString(200, QLatin1Char('A')), QStringLiteral("two words")}) {
        keychain->setItem(QStringLiteral("orvane_analytics_device_id"), bad);
        const QString analytics = DeviceIdentifier(options({})).analyticsId();
        EXPECT_TRUE(kUpperUuid.match(analytics).hasMatch()) << analytics.toStdString();
        EXPECT_EQ(keychain->item(QStringLiteral("orvane_analytics_device_id")), analytics);

        // The same bad value goes into defaults while the only machine-id path is missing, so the
        // stored fallback is consulted and has to be rejected.
        defaults.set(QStringLiteral("orvane_device_id"), bad);
        const QString hardware = DeviceIdentifier(options({dir.path() + QStringLiteral("/none")})).hardwareUUID();
        EXPECT_TRUE(kUpperUuid.match(hardware).hasMatch()) << hardware.toStdString();
        EXPECT_EQ(defaults.string(QStringLiteral("orvane_device_id")), hardware);
    }
}

TEST_F(DeviceIdentifierTest, ASlowKeychainCountsAsMissingAndTheNewIdReplacesTheOld)
{
    keychain->setItem(QStringLiteral("orvane_analytics_device_id"), QStringLiteral("OLD-ID"));
    // 600 ms is longer than the 200 ms keychainWait set in options(), so the read counts as timed
    // out.
    keychain->readDelayMs = 600; // longer than the (shortened) 2 s wait
    LogTail log;
    DeviceIdentifier identifier(options({}));
    const QString id = identifier.analyticsId();
    EXPECT_NE(id, QStringLiteral("OLD-ID"));
    const QStringList m = log.messages();
    // indexOf gives -1 when the warning is absent. The ASSERT stops there, before the order check
    // would compare against -1.
    const qsizetype timedOut = m.indexOf(QStringLiteral("WARNING: Keyring read for analytics ID timed out"));
    ASSERT_GE(timedOut, 0) << log.text().toStdString();
    // The timeout warning must be logged before the message about generating a new id.
    EXPECT_LT(timedOut, m.indexOf(QStringLiteral("Generated new analytics device ID")));
    EXPECT_EQ(keychain->item(QStringLiteral("orvane_analytics_device_id")), id);
}

} // namespace
