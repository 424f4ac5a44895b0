// The engine's keychain on the desktop's real secret service (the test
// desktop's unlocked gnome-keyring), and on buses of a test's own: a keyring
// that is locked, none at all. `secret-tool` goes through libsecret, as the
// engine's earlier builds did: items each side stores are the other's.

#include "Helpers/Secrets/KeychainHelper.h"
#include "Helpers/Secrets/SecretServiceKeychain.h"
#include "platform/SecretStore.h"
#include "support/HostileSecretService.h"
#include "support/LogTail.h"
#include "support/PrivateBus.h"
#include "support/QtTestPrinters.h"
#include "support/WaitScale.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

const QString kSchema = QStringLiteral("com.kestrelworks.orvane.GenericPassword");

// secret-tool's attributes for an item of this service and account.
QStringList toolAttributes(const QString& service, const QString& account)
{
    return {QStringLiteral("xdg:schema"), kSchema, QStringLiteral("service"), service, QStringLiteral("account"), account};
}

struct ToolRun {
    int exitCode = -1;
    QByteArray out;
};

ToolRun secretTool(const QStringList& arguments, const QByteArray& input = QByteArray())
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), arguments);
    tool.write(input);
    tool.closeWriteChannel();
    if (!tool.waitForFinished(scaledWaitMs(20000)))
        return {};
    return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1, tool.readAllStandardOutput()};
}

class SecretServiceKeychainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs the test desktop's session bus and keyring (scripts/desktop-session.sh)";
        KeychainHelper::setBackend(nullptr); // the default: the secret service
    }
    // Accounts unique to this run: the keyring is shared by parallel tests.
    QString account(const char* name) const { return QString::fromLatin1(name) + QLatin1Char('-') + m_run; }

    QString m_run = QUuid::createUuid().toString(QUuid::WithoutBraces);
};

TEST_F(SecretServiceKeychainTest, SaveReplacesLoadReturnsRemoveForgets)
{
    const QString key = account("user_api_key");
    EXPECT_EQ(KeychainHelper::load(key), std::nullopt);
    KeychainHelper::remove(key); // nothing to delete: no effect, no report

    ASSERT_TRUE(KeychainHelper::save(key, QStringLiteral("first")));
    ASSERT_TRUE(KeychainHelper::save(key, QStringLiteral("sk-second ✓ ümlaut")));
    EXPECT_EQ(KeychainHelper::load(key), QStringLiteral("sk-second ✓ ümlaut"));

    KeychainHelper::remove(key);
    EXPECT_EQ(KeychainHelper::load(key), std::nullopt);
}

TEST_F(SecretServiceKeychainTest, ItemsAreKeyedByServiceAndAccount)
{
    const QString key = account("orvane_device_token");
    ASSERT_TRUE(KeychainHelper::save(key, QStringLiteral("ovd_abc")));
    SecretServiceKeychain direct;
    EXPECT_EQ(direct.load(QStringLiteral("com.example.other"), key, KeychainPrompt::allowed).value, std::nullopt);
    EXPECT_EQ(direct.load(QString::fromLatin1(KeychainHelper::kService), key, KeychainPrompt::allowed).value, QStringLiteral("ovd_abc"));
    KeychainHelper::remove(key);
}

TEST_F(SecretServiceKeychainTest, AnItemThatIsNotUtf8LoadsAsNothing)
{
    const QString key = account("binary");
    ASSERT_TRUE(SecretStore::store(QString::fromLatin1(KeychainHelper::kService), key, QByteArray("\xff\xfe\x80", 3)).ok);
    LogTail log;
    EXPECT_EQ(KeychainHelper::load(key), std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral("not UTF-8")));
    KeychainHelper::remove(key);
}

TEST_F(SecretServiceKeychainTest, ItemsOfEarlierBuildsAreReadReplacedAndRemoved)
{
    const QString service = QString::fromLatin1(KeychainHelper::kService);
    const QString values[] = {QStringLiteral("ovd_0123456789abcdef"), QStringLiteral("sk-✓ ümlaut"),
                              QStringLiteral("exactly sixteen!")};
    int round = 0;
    for (const QString& value : values) {
        const QString key = account("orvane_device_token") + QString::number(round++);
        const QString label = service + QStringLiteral(": ") + key;
        ASSERT_EQ(secretTool(QStringList{QStringLiteral("store"), QStringLiteral("--label=") + label} +
                                 toolAttributes(service, key),
                             value.toUtf8())
                      .exitCode,
                  0);
        EXPECT_EQ(KeychainHelper::load(key), value);

        // A save replaces it: one item, found the earlier way, with the earlier label and schema.
        ASSERT_TRUE(KeychainHelper::save(key, value + QStringLiteral(" (new)")));
        const ToolRun found = secretTool(QStringList{QStringLiteral("lookup")} + toolAttributes(service, key));
        EXPECT_EQ(found.exitCode, 0);
        EXPECT_EQ(QString::fromUtf8(found.out), value + QStringLiteral(" (new)"));
        const ToolRun listed = secretTool(QStringList{QStringLiteral("search"), QStringLiteral("--all")} +
                                          toolAttributes(service, key));
        const QString listing = QString::fromUtf8(listed.out);
        EXPECT_EQ(listing.count(QStringLiteral("label = ")), 1) << listing.toStdString();
        EXPECT_TRUE(listing.contains(QStringLiteral("label = ") + label + QLatin1Char('\n'))) << listing.toStdString();
        EXPECT_TRUE(listing.contains(QStringLiteral("schema = ") + kSchema)) << listing.toStdString();

        KeychainHelper::remove(key);
        EXPECT_NE(secretTool(QStringList{QStringLiteral("lookup")} + toolAttributes(service, key)).exitCode, 0);
    }
}

// An item is found by its service and account alone: a locked keyring read
// from disk shows no item's own schema name, and the key must be found there
// too. An item with our service and account but without the schema name is
// therefore read, replaced and removed as ours.
TEST_F(SecretServiceKeychainTest, AnItemWithOurServiceAndAccountIsOursWithOrWithoutTheSchema)
{
    const QString service = QString::fromLatin1(KeychainHelper::kService);
    const QString key = account("unnamed");
    const QStringList attributes{QStringLiteral("service"), service, QStringLiteral("account"), key};
    ASSERT_EQ(secretTool(QStringList{QStringLiteral("store"), QStringLiteral("--label=unnamed")} + attributes, "stored-plainly").exitCode, 0);
    EXPECT_EQ(KeychainHelper::load(key), QStringLiteral("stored-plainly"));
    ASSERT_TRUE(KeychainHelper::save(key, QStringLiteral("ours")));
    const ToolRun listed = secretTool(QStringList{QStringLiteral("search"), QStringLiteral("--all")} + attributes);
    EXPECT_EQ(QString::fromUtf8(listed.out).count(QStringLiteral("label = ")), 1) << "replaced, not added beside";
    EXPECT_EQ(secretTool(QStringList{QStringLiteral("lookup")} + attributes).out, QByteArray("ours"));
    EXPECT_TRUE(KeychainHelper::remove(key));
    EXPECT_NE(secretTool(QStringList{QStringLiteral("lookup")} + attributes).exitCode, 0);
}

// SecretStore in a process of its own on a bus of the test's: one call, its
// printed outcome and how long it took.
struct ClientRun {
    QString line;
    qint64 tookMs = -1;
    QString log; // what it wrote to stderr
};

ClientRun runClient(const PrivateBus& bus, const QStringList& arguments)
{
    QProcess client;
    client.setProcessEnvironment(bus.environment());
    client.start(qEnvironmentVariable("ORVANE_BINARY_DIR") + QStringLiteral("/tests/secret_store_client"), arguments);
    if (!client.waitForFinished(scaledWaitMs(30000))) {
        client.kill();
        client.waitForFinished();
        return {QStringLiteral("(still running)"), -1, QString()};
    }
    const QStringList lines = QString::fromUtf8(client.readAllStandardOutput()).split(QLatin1Char('\n'));
    ClientRun run;
    run.line = lines.value(0);
    run.log = QString::fromUtf8(client.readAllStandardError());
    const QString took = lines.value(1);
    if (took.startsWith(QLatin1String("took ")))
        run.tookMs = took.mid(5).toLongLong();
    return run;
}

TEST(SecretServiceBusTest, WithoutAServiceEveryCallFailsAtOnceSayingSo)
{
    PrivateBus bus(PrivateBus::Accessibility::None, PrivateBus::Keyring::None);
    ASSERT_TRUE(bus.isRunning());
    const QStringList calls[] = {
        {QStringLiteral("store"), QStringLiteral("svc"), QStringLiteral("acc"), QStringLiteral("value")},
        {QStringLiteral("lookup"), QStringLiteral("svc"), QStringLiteral("acc")},
        {QStringLiteral("clear"), QStringLiteral("svc"), QStringLiteral("acc")},
    };
    for (const QStringList& call : calls) {
        const ClientRun run = runClient(bus, call);
        EXPECT_EQ(run.line, QStringLiteral("error no Secret Service on the session bus")) << call.join(' ').toStdString();
        EXPECT_GE(run.tookMs, 0);
        EXPECT_LT(run.tookMs, scaledWaitMs(1000)) << call.join(' ').toStdString();
    }
}

TEST(SecretServiceBusTest, SecretsCrossTheBusEncrypted)
{
    PrivateBus bus(PrivateBus::Accessibility::None);
    ASSERT_TRUE(bus.isRunning());
    QProcess monitor;
    monitor.setProcessEnvironment(bus.environment());
    monitor.start(QStringLiteral("dbus-monitor"), {QStringLiteral("--session")});
    ASSERT_TRUE(monitor.waitForStarted(scaledWaitMs(5000)));
    // Watching once it prints its own subscription.
    while (monitor.state() == QProcess::Running && monitor.bytesAvailable() == 0)
        monitor.waitForReadyRead(scaledWaitMs(5000));

    const QString secret = QStringLiteral("ovd_never-in-the-clear-0123456789");
    EXPECT_EQ(runClient(bus, {QStringLiteral("store"), QStringLiteral("svc"), QStringLiteral("acc"), secret}).line,
              QStringLiteral("ok"));
    EXPECT_EQ(runClient(bus, {QStringLiteral("lookup"), QStringLiteral("svc"), QStringLiteral("acc")}).line,
              QStringLiteral("value ") + secret);
    monitor.waitForReadyRead(scaledWaitMs(500));
    monitor.terminate();
    monitor.waitForFinished(scaledWaitMs(5000));
    const QByteArray seen = monitor.readAll();
    EXPECT_TRUE(seen.contains("dh-ietf1024-sha256-aes128-cbc-pkcs7")) << seen.left(2000).toStdString();
    EXPECT_TRUE(seen.contains("GetSecret"));
    // dbus-monitor shows byte arrays as text when printable, else as hex.
    EXPECT_FALSE(seen.contains(secret.toUtf8()));
    EXPECT_FALSE(seen.contains(secret.toUtf8().toHex(' ')));
}

TEST(SecretServiceBusTest, AServiceWithoutTheEncryptedSessionGetsPlainOnesAndItIsLogged)
{
    PrivateBus bus(PrivateBus::Accessibility::None, PrivateBus::Keyring::None);
    ASSERT_TRUE(bus.isRunning());
    QProcess service;
    service.setProcessEnvironment(bus.environment());
    service.start(qEnvironmentVariable("ORVANE_BINARY_DIR") + QStringLiteral("/tests/plain_secret_service"));
    ASSERT_TRUE(service.waitForReadyRead(scaledWaitMs(5000)));

    // A process opens its session (and says so, once) when a secret goes over.
    const struct {
        QStringList call;
        const char* line;
        int warnings;
    } steps[] = {
        {{QStringLiteral("store"), QStringLiteral("svc"), QStringLiteral("acc"), QStringLiteral("first")}, "ok", 1},
        {{QStringLiteral("store"), QStringLiteral("svc"), QStringLiteral("acc"), QStringLiteral("second ✓")}, "ok", 1},
        {{QStringLiteral("lookup"), QStringLiteral("svc"), QStringLiteral("acc")}, "value second ✓", 1},
        {{QStringLiteral("lookup"), QStringLiteral("svc"), QStringLiteral("other")}, "none", 0},
        {{QStringLiteral("clear"), QStringLiteral("svc"), QStringLiteral("acc")}, "ok", 0},
        {{QStringLiteral("lookup"), QStringLiteral("svc"), QStringLiteral("acc")}, "none", 0},
    };
    for (const auto& step : steps) {
        const ClientRun run = runClient(bus, step.call);
        EXPECT_EQ(run.line, QString::fromUtf8(step.line)) << step.call.join(' ').toStdString();
        EXPECT_EQ(run.log.count(QStringLiteral("secrets cross the session bus unencrypted")), step.warnings)
            << step.call.join(' ').toStdString() << ": " << run.log.toStdString();
    }
    service.kill();
    service.waitForFinished();
}

// An item stored, then its keyring locked, as after a screen lock or a timeout.
::testing::AssertionResult storeThenLock(const PrivateBus& bus)
{
    const ClientRun stored =
        runClient(bus, {QStringLiteral("store"), QStringLiteral("svc"), QStringLiteral("acc"), QStringLiteral("v")});
    if (stored.line != QLatin1String("ok"))
        return ::testing::AssertionFailure() << "store: " << stored.line.toStdString();
    QDBusConnection test = QDBusConnection::connectToBus(bus.address(), QStringLiteral("locked-keyring-test"));
    QDBusMessage lock = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
    lock << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath("/org/freedesktop/secrets/collection/login")});
    const QDBusMessage locked = test.call(lock);
    QDBusConnection::disconnectFromBus(QStringLiteral("locked-keyring-test"));
    if (locked.type() != QDBusMessage::ReplyMessage)
        return ::testing::AssertionFailure() << "lock: " << locked.errorMessage().toStdString();
    return ::testing::AssertionSuccess();
}

// Every call that needs the keyring unlocked, with `wait` for its prompt.
QList<QStringList> lockedCalls(int waitMs)
{
    const QString wait = QString::number(waitMs);
    return {
        {QStringLiteral("lookup"), QStringLiteral("svc"), QStringLiteral("acc"), wait},
        {QStringLiteral("store"), QStringLiteral("svc"), QStringLiteral("acc"), QStringLiteral("w"), wait},
        {QStringLiteral("clear"), QStringLiteral("svc"), QStringLiteral("acc"), wait},
    };
}

TEST(SecretServiceBusTest, ALockedKeyringWhosePromptIsDismissedSaysSoAtOnce)
{
    // No prompter can be started on this bus: the keyring dismisses its own prompt.
    PrivateBus bus(PrivateBus::Accessibility::None);
    ASSERT_TRUE(bus.isRunning());
    ASSERT_TRUE(storeThenLock(bus));
    for (const QStringList& call : lockedCalls(scaledWaitMs(5000))) {
        const ClientRun run = runClient(bus, call);
        // libsecret reads some dismissals as "nothing unlocked": what is left locked says it then.
        EXPECT_TRUE(run.line == QStringLiteral("error the keyring's prompt was dismissed") ||
                    run.line == QStringLiteral("error the keyring stayed locked (its prompt was dismissed)"))
            << call.join(' ').toStdString() << ": " << run.line.toStdString();
        EXPECT_GE(run.tookMs, 0) << call.join(' ').toStdString();
        EXPECT_LT(run.tookMs, scaledWaitMs(3000)) << call.join(' ').toStdString();
    }
}

TEST(SecretServiceBusTest, ALockedKeyringWhosePromptIsNotAnsweredIsWaitedForOnlySoLong)
{
    // A prompter that takes the keyring's request and never shows anything:
    // the user who does not answer.
    PrivateBus bus(PrivateBus::Accessibility::None);
    ASSERT_TRUE(bus.isRunning());
    QProcess prompter;
    prompter.setProcessEnvironment(bus.environment());
    prompter.start(qEnvironmentVariable("ORVANE_BINARY_DIR") + QStringLiteral("/tests/bus_name_holder"),
                   {QStringLiteral("org.gnome.keyring.SystemPrompter"), QStringLiteral("--swallow-calls")});
    ASSERT_TRUE(prompter.waitForReadyRead(scaledWaitMs(5000)));
    ASSERT_TRUE(storeThenLock(bus));
    constexpr int kWaitMs = 400;
    for (const QStringList& call : lockedCalls(kWaitMs)) {
        const ClientRun run = runClient(bus, call);
        EXPECT_EQ(run.line, QStringLiteral("error the keyring is locked and its unlock prompt was not answered within "
                                           "400 ms"))
            << call.join(' ').toStdString();
        EXPECT_GE(run.tookMs, kWaitMs - 5) << call.join(' ').toStdString(); // (timers round to the millisecond)
        EXPECT_LT(run.tookMs, kWaitMs + scaledWaitMs(3000)) << call.join(' ').toStdString();
    }
    prompter.kill();
    prompter.waitForFinished();
}

TEST(SecretServiceBusTest, ACallTheUserDidNotAskForLeavesALockedKeyringLockedAndUnprompted)
{
    // A prompter that says each time the keyring asked it to show a prompt.
    PrivateBus bus(PrivateBus::Accessibility::None);
    ASSERT_TRUE(bus.isRunning());
    QProcess prompter;
    prompter.setProcessEnvironment(bus.environment());
    prompter.start(qEnvironmentVariable("ORVANE_BINARY_DIR") + QStringLiteral("/tests/bus_name_holder"),
                   {QStringLiteral("org.gnome.keyring.SystemPrompter"), QStringLiteral("--swallow-calls")});
    ASSERT_TRUE(prompter.waitForReadyRead(scaledWaitMs(5000)));
    prompter.readAll(); // its "ready"
    ASSERT_TRUE(storeThenLock(bus));
    for (QStringList call : lockedCalls(scaledWaitMs(5000))) {
        call << QString::number(scaledWaitMs(3000)) << QStringLiteral("--no-prompt");
        const ClientRun run = runClient(bus, call);
        EXPECT_EQ(run.line, QStringLiteral("error the keyring is locked (not unlocked unasked)"))
            << call.join(' ').toStdString();
        EXPECT_LT(run.tookMs, scaledWaitMs(1000)) << call.join(' ').toStdString();
    }
    prompter.waitForReadyRead(200); // a prompt on its way would be here by now
    EXPECT_EQ(prompter.readAll(), QByteArray());
    prompter.kill();
    prompter.waitForFinished();
}

} // namespace

namespace {

TEST(SecretServiceBusTest, RepliesOfTheWrongShapeFailEachCallCleanlyAndSoon)
{
    PrivateBus bus(PrivateBus::Accessibility::None, PrivateBus::Keyring::None);
    ASSERT_TRUE(bus.isRunning());
    // SearchItems typed (ai, ai) or ((ao), ao); a locked item whose unlock
    // prompt completes with v(ai) (which libsecret warns of and then never
    // finishes: the prompt's bound ends it).
    constexpr int kPromptMs = 400;
    for (const char* mode : {"search-ai", "search-struct", "prompt-ai"}) {
        HostileSecretService service(bus, QString::fromLatin1(mode));
        ASSERT_TRUE(service.ready()) << mode;
        for (const QStringList& call : lockedCalls(kPromptMs)) {
            const ClientRun run = runClient(bus, call);
            EXPECT_TRUE(run.line.startsWith(QLatin1String("error "))) << mode << " " << call.join(' ').toStdString()
                                                                      << ": " << run.line.toStdString();
            EXPECT_GE(run.tookMs, 0) << mode << " " << call.join(' ').toStdString();
            // The prompt's wait, the cancellation's grace (1 s), and room for a busy machine.
            EXPECT_LT(run.tookMs, kPromptMs + 1000 + scaledWaitMs(3000)) << mode << " " << call.join(' ').toStdString();
        }
        EXPECT_GE(service.calls(QStringLiteral("SearchItems")), 3) << mode;
    }
}

TEST(SecretServiceBusTest, AServiceThatNeverAnswersIsGivenUpOnAtTheBound)
{
    PrivateBus bus(PrivateBus::Accessibility::None, PrivateBus::Keyring::None);
    ASSERT_TRUE(bus.isRunning());
    HostileSecretService service(bus, QStringLiteral("silent"));
    ASSERT_TRUE(service.ready());
    constexpr int kAnswerMs = 300;
    for (QStringList call : lockedCalls(scaledWaitMs(5000))) {
        call << QString::number(kAnswerMs);
        const ClientRun run = runClient(bus, call);
        EXPECT_EQ(run.line, QStringLiteral("error the Secret Service did not answer within 300 ms"))
            << call.join(' ').toStdString();
        EXPECT_GE(run.tookMs, kAnswerMs - 5) << call.join(' ').toStdString();
        EXPECT_LT(run.tookMs, kAnswerMs + scaledWaitMs(3000)) << call.join(' ').toStdString();
    }
}

} // namespace

namespace {

// A service whose every search claims 100,000 items for the one key asked
// about: each call reads what it needs of the first and builds nothing per
// item (no item object, no property read), however many are claimed.
TEST(SecretServiceBusTest, AServiceClaimingAHundredThousandItemsIsReadNoFurtherThanACallNeeds)
{
    PrivateBus bus(PrivateBus::Accessibility::None, PrivateBus::Keyring::None);
    ASSERT_TRUE(bus.isRunning());
    const QString refused = QStringLiteral("error the Secret Service claims 100000 items for one key; none was touched");
    const struct {
        const char* mode;
        QStringList call;
        QString line;
    } cases[] = {
        {"many", {QStringLiteral("lookup"), QStringLiteral("svc"), QStringLiteral("acc")}, QStringLiteral("value v")},
        {"many", {QStringLiteral("store"), QStringLiteral("svc"), QStringLiteral("acc"), QStringLiteral("w")}, refused},
        {"many", {QStringLiteral("clear"), QStringLiteral("svc"), QStringLiteral("acc")}, refused},
        {"many-locked", {QStringLiteral("lookup"), QStringLiteral("svc"), QStringLiteral("acc")},
         QStringLiteral("error the keyring stayed locked (its prompt was dismissed)")},
        {"many-locked", {QStringLiteral("store"), QStringLiteral("svc"), QStringLiteral("acc"), QStringLiteral("w")}, refused},
        {"many-locked", {QStringLiteral("clear"), QStringLiteral("svc"), QStringLiteral("acc")}, refused},
    };
    for (const auto& c : cases) {
        const std::string name = std::string(c.mode) + " " + c.call.join(' ').toStdString();
        HostileSecretService service(bus, QString::fromLatin1(c.mode));
        ASSERT_TRUE(service.ready()) << name;
        // Building 100,000 paths in the service takes seconds on a busy
        // machine; what is checked here is what the call reads, not its wait.
        QStringList call = c.call;
        call << QString::number(SecretStore::kPromptWait.count()) << QString::number(scaledWaitMs(25000));
        const ClientRun run = runClient(bus, call);
        EXPECT_EQ(run.line, c.line) << name;
        EXPECT_EQ(service.calls(QStringLiteral("ItemGetAll")), 0) << name;
        EXPECT_EQ(service.calls(QStringLiteral("ItemDelete")), 0) << name;
        EXPECT_EQ(service.calls(QStringLiteral("SearchItems")), 1) << name;
        EXPECT_LE(service.calls(QStringLiteral("Unlock")), 1) << name;
        EXPECT_LE(service.calls(QStringLiteral("GetSecrets")) + service.calls(QStringLiteral("ItemGetSecret")), 1) << name;
    }
}

} // namespace
