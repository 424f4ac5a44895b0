// The keyring client (libsecret, with GIO) and the accessibility client
// (libatspi) are modules of the program's own, and the sound server's client
// (libpulse) a library, each mapped by its first use: a program that has not
// used them has none mapped, and the first call maps it and is answered. A keyring call on a bus with no Secret Service
// to ask is answered without the module. A module that is missing, broken or
// of another build is refused with an error naming the file, never called.
// The real engine, idle in a plain session (the display and a bus that
// starts nothing), has none of them mapped.

#include "platform/FocusedFieldReader.h"
#include "platform/OnDemandModule.h"
#include "platform/SecretStore.h"
#include "platform/SoundServer.h"
#include "platform/atspi/FocusedFieldModule.h"
#include "platform/dbus/SecretStoreModule.h"
#include "support/AccessibleFieldWindow.h"
#include "support/BundleTree.h"
#include "support/EngineProcess.h"
#include "support/MappedLibraries.h"
#include "support/PrivateBus.h"
#include "support/WaitScale.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Builds a helper's path under the build directory's tests folder; when ORVANE_BINARY_DIR is
// unset, qEnvironmentVariable gives an empty string and the path starts at "/tests/".
QString tool(const char* name) { return qEnvironmentVariable("ORVANE_BINARY_DIR") + QStringLiteral("/tests/") + QLatin1String(name); }

// Looks only at the test process's own mappings with a single prefix, so it is true once any
// mapped file matches that prefix.
bool mappedHere(const QString& prefix) { return !mappedLibraries(QCoreApplication::applicationPid(), {prefix}).isEmpty(); }

// Both a display and a session bus address must be set, because the routes need a window on the
// accessibility bus and a keyring and sound server reachable over the session bus.
bool onDesktop() { return !qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"); }

TEST(LibrariesOnFirstUse, EachRouteMapsItsLibraryOnItsFirstCallAndIsAnswered)
{
    if (!onDesktop())
        GTEST_SKIP() << "no desktop (run inside scripts/desktop-session.sh)";
    // The window supplies the focused field that the accessibility route must find, so it has to
    // be up before any route runs.
    AccessibleFieldWindow window;
    ASSERT_TRUE(window.ready());
    const QString service = QStringLiteral("com.kestrelworks.orvane.first-use-test");
    struct Route {
        const char* name;
        QString library;
        QString module;
        std::function<bool()> use; // the route's first calls; true when answered as asked
    };
    // The routes run in this order within one process, and each one is checked for being unmapped
    // just before its own first call.
    const Route routes[] = {
        {"keyring", QStringLiteral("libsecret-1.so"), QString::fromLatin1(SecretStoreModule::kFileName),
         [&] {
             const SecretStore::Outcome stored = SecretStore::store(service, QStringLiteral("someone"), "s3cret");
             const SecretStore::Lookup found = SecretStore::lookup(service, QStringLiteral("someone"));
             const bool cleared = SecretStore::clear(service, QStringLiteral("someone")).ok;
             EXPECT_TRUE(stored.ok) << stored.error.toStdString();
             // Storing alone is not enough: the lookup must give back exactly the stored bytes and
             // the clear must succeed, so a keyring that only accepts writes still fails here.
             return stored.ok && found.value == std::optional<QByteArray>("s3cret") && cleared;
         }},
        {"focused field", QStringLiteral("libatspi.so"), QString::fromLatin1(FocusedFieldModule::kFileName),
         [&] {
             // The window may register on the accessibility bus a moment after it shows.
             return waitUntil([&] {
                 // Each read waits at most 2 s, and the surrounding waitUntil retries it for up to
                 // 10 s while the window registers.
                 const auto app = FocusedFieldReader::shared().read(window.pid(), std::chrono::milliseconds(2000));
                 // Both the application and its focused element may be absent; only a focused
                 // element whose description is "Mail search" counts as an answer.
                 return app && app->focused && app->focused->description == std::optional<QString>(QStringLiteral("Mail search"));
             }, 10000);
         }},
        // The sound server's client library, no module of its own (the program forwards to it).
        {"sound server", QStringLiteral("libpulse.so"), QString(),
         [] {
             QString error;
             const bool connected = SoundServer::shared().connect(&error);
             EXPECT_TRUE(connected) << error.toStdString();
             // A connection with no sources listed still fails, so the route has to get a real
             // answer from the sound server.
             return connected && !SoundServer::shared().sources().empty();
         }},
    };
    for (const Route& route : routes) {
        EXPECT_FALSE(mappedHere(route.library)) << route.name << ": mapped before its first use";
        // Routes with an empty module name, here the sound server, are checked only for their
        // library.
        if (!route.module.isEmpty()) {
            EXPECT_FALSE(mappedHere(route.module)) << route.name << ": module mapped before its first use";
        }
        EXPECT_TRUE(route.use()) << route.name;
        EXPECT_TRUE(mappedHere(route.library)) << route.name;
        if (!route.module.isEmpty()) {
            EXPECT_TRUE(mappedHere(route.module)) << route.name;
        }
    }
}

// One keychain call in a program of its own on `bus`: its printed lines.
QStringList keychainCall(const PrivateBus& bus, const QStringList& arguments)
{
    // Each call runs in a process of its own, so the mapping it reports reflects that call alone
    // and not anything an earlier call loaded.
    QProcess client;
    client.setProcessEnvironment(bus.environment());
    client.start(tool("secret_store_client"), arguments);
    // On time-out the client is killed and reaped, and the single "(still running)" line then
    // shows up in the failed expectations.
    if (!client.waitForFinished(scaledWaitMs(30000))) {
        client.kill();
        client.waitForFinished();
        return {QStringLiteral("(still running)")};
    }
    // Index 0 is the call's answer and index 2 the mapping report; value() on a shorter list
    // returns an empty string instead of going out of range.
    return QString::fromUtf8(client.readAllStandardOutput()).split(QLatin1Char('\n'));
}

TEST(LibrariesOnFirstUse, AKeyringCallWithNoServiceToAskLeavesTheKeyringClientUnmapped)
{
    {
        PrivateBus bus(PrivateBus::Accessibility::None, PrivateBus::Keyring::None);
        ASSERT_TRUE(bus.isRunning());
        const QStringList lines = keychainCall(bus, {QStringLiteral("lookup"), QStringLiteral("svc"), QStringLiteral("acc")});
        EXPECT_EQ(lines.value(0), QStringLiteral("error no Secret Service on the session bus")) << lines.join('|').toStdString();
        // With no Secret Service to ask, the lookup is answered with an error and the keyring
        // client never gets mapped.
        EXPECT_EQ(lines.value(2), QStringLiteral("libsecret not mapped")) << lines.join('|').toStdString();
    }
    PrivateBus bus(PrivateBus::Accessibility::None, PrivateBus::Keyring::Unlocked);
    ASSERT_TRUE(bus.isRunning());
    const QStringList stored =
        keychainCall(bus, {QStringLiteral("store"), QStringLiteral("svc"), QStringLiteral("acc"), QStringLiteral("v")});
    EXPECT_EQ(stored.value(0), QStringLiteral("ok")) << stored.join('|').toStdString();
    EXPECT_EQ(stored.value(2), QStringLiteral("libsecret mapped")) << stored.join('|').toStdString();
    // This lookup runs in a separate process, so finding "v" shows the value was kept by the
    // keyring service and not by the storing client.
    const QStringList found = keychainCall(bus, {QStringLiteral("lookup"), QStringLiteral("svc"), QStringLiteral("acc")});
    EXPECT_EQ(found.value(0), QStringLiteral("value v")) << found.join('|').toStdString();
}

TEST(LibrariesOnFirstUse, UnusableModulesAreRefusedNamingTheFile)
{
    // A real module of the other kind: it loads, but it lacks the keyring entry, so it is expected
    // to be refused as another version.
    const QString accessibilityModule = LoadableModule::defaultPath(FocusedFieldModule::kFileName);
    ASSERT_TRUE(QFileInfo(accessibilityModule).isFile()) << accessibilityModule.toStdString();
    QTemporaryDir scratch;
    // The file carries the keyring module's name but holds only a few bytes, and the refusal is
    // expected to name that file.
    QFile garbage(scratch.filePath(QStringLiteral("liborvane_keyring.so")));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("\x7f" "ELF but not really");
    garbage.close();
    struct Case {
        const char* name;
        QString path;
        const char* why;
    };
    // Each case pairs a path with the text its error must contain; the "missing" path sits in a
    // directory that is never created.
    const Case cases[] = {
        {"missing", scratch.filePath(QStringLiteral("Frameworks/liborvane_keyring.so")), "the file is missing"},
        {"not a library", garbage.fileName(), "liborvane_keyring.so"},
        {"another module", accessibilityModule, "another version of Orvane"},
        {"a library without the entry", QStringLiteral("/lib/x86_64-linux-gnu/libz.so.1"), "another version of Orvane"},
    };
    for (const Case& c : cases) {
        // Each module gets its file name, entry symbol, interface version and the display name
        // used as the prefix of its error.
        OnDemandModule<SecretStoreModule::Entry> keyring(
            {SecretStoreModule::kFileName, SecretStoreModule::kEntrySymbol, SecretStoreModule::kInterfaceVersion,
             "The keyring module"},
            c.path);
        EXPECT_EQ(keyring.entry(), nullptr) << c.name;
        EXPECT_TRUE(keyring.error().startsWith(QStringLiteral("The keyring module could not be loaded from ")))
            << c.name << ": " << keyring.error().toStdString();
        EXPECT_TRUE(keyring.error().contains(QLatin1String(c.why))) << c.name << ": " << keyring.error().toStdString();
        // Asking again still gives null, so a refusal stays in place and a second call does not
        // try the file again.
        EXPECT_EQ(keyring.entry(), nullptr) << c.name << ": asked again";
    }
}

TEST(LibrariesOnFirstUse, TheInstalledEngineShipsItsModulesWhereItFindsThem)
{
    QTemporaryDir dir;
    const QString bundle = BundleTree::installReal(dir.filePath(QStringLiteral("opt")));
    // The modules are looked up in Frameworks, one level above the engine program's own directory,
    // which is where the installed bundle must have placed them.
    const QString frameworks = QFileInfo(BundleTree::engineProgram(bundle)).absolutePath() + QStringLiteral("/../Frameworks/");
    OnDemandModule<SecretStoreModule::Entry> keyring(
        {SecretStoreModule::kFileName, SecretStoreModule::kEntrySymbol, SecretStoreModule::kInterfaceVersion, "The keyring module"},
        frameworks + QString::fromLatin1(SecretStoreModule::kFileName));
    EXPECT_NE(keyring.entry(), nullptr) << keyring.error().toStdString();
    OnDemandModule<FocusedFieldModule::Entry> accessibility(
        {FocusedFieldModule::kFileName, FocusedFieldModule::kEntrySymbol, FocusedFieldModule::kInterfaceVersion,
         "The accessibility module"},
        frameworks + QString::fromLatin1(FocusedFieldModule::kFileName));
    EXPECT_NE(accessibility.entry(), nullptr) << accessibility.error().toStdString();
}

TEST(LibrariesOnFirstUse, AnIdleEngineInAPlainSessionHasNeitherClientMapped)
{
    // Only the display is required, because the test brings up its own private bus with neither
    // accessibility nor a keyring.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "no display (run inside scripts/desktop-session.sh)";
    PrivateBus bus(PrivateBus::Accessibility::None, PrivateBus::Keyring::None);
    ASSERT_TRUE(bus.isRunning());
    QProcessEnvironment env = bus.environment();
    // These removals keep the engine from having accessibility switched on or an accessibility bus
    // handed to it, and the model URL points it at a local address.
    env.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
    env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    env.remove(QStringLiteral("ORVANE_PROXY_BASE"));
    env.insert(QStringLiteral("ORVANE_MODEL_BASE_URL"), QStringLiteral("http://127.0.0.1:9"));
    // Removing the old debug log makes sure the ready line found below was written by this run.
    QFile::remove(EngineProcess::debugLogPath());
    EngineProcess engine(env);
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("OrvaneEngine ready!"), scaledWaitMs(30000)))
        << engine.output().toStdString();
    // Past the start's keychain reads, which find no Secret Service.
    ASSERT_TRUE(waitUntil([] {
        return EngineProcess::logMessages().filter(QStringLiteral("orvane_analytics_device_id is kept in memory")).size() > 0;
    }, 30000)) << EngineProcess::logMessages().join('\n').toStdString();
    // Expecting an empty list means no library or module matching any of the five prefixes is
    // mapped in the engine.
    EXPECT_EQ(mappedLibraries(engine.pid(), {QStringLiteral("libsecret-1.so"), QStringLiteral("libgio-2.0.so"),
                                      QStringLiteral("libatspi.so"), QString::fromLatin1(SecretStoreModule::kFileName),
                                      QString::fromLatin1(FocusedFieldModule::kFileName)}),
              QStringList());
    EXPECT_TRUE(engine.terminate());
}

} // namespace
