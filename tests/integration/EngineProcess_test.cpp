// The real engine binary on a private session bus: fresh debug log with the
// start-up lines in order, one engine per session, orderly exit on SIGTERM.

#include "Helpers/Settings/AppSettings.h"
#include "Shared/Defaults.h"
#include "Shared/SharedSettingsKeys.h"
#include "support/EngineProcess.h"
#include "support/PrivateBus.h"
#include "support/X11TestClient.h"

#include <X11/keysym.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

class EngineProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.isRunning());
        QFile::remove(EngineProcess::debugLogPath());
    }
    PrivateBus bus;
};

TEST_F(EngineProcessTest, StartsWritesItsStartUpLinesInOrderAndStopsOnSigterm)
{
    EngineProcess engine(bus.environment());
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("OrvaneEngine ready!"))) << engine.output().toStdString();

    const QStringList expectedOrder{
        QStringLiteral("=== OrvaneShortcut Debug Log Started ==="),
        QStringLiteral("OrvaneEngine starting..."),
        QStringLiteral("Setting up status bar..."),
        QStringLiteral("Status bar setup complete"),
        QStringLiteral("Setting up recording controller..."),
        QStringLiteral("Recording controller setup complete"),
        QStringLiteral("Checking permissions (handled by launcher)..."),
        QStringLiteral("Permission check complete"),
        QStringLiteral("Setting up hotkey listener..."),
        QStringLiteral("Starting hotkey listener..."),
        QStringLiteral("Hotkey listener started successfully"),
        QStringLiteral("OrvaneEngine ready!"),
    };
    const QStringList messages = EngineProcess::logMessages();
    qsizetype at = -1;
    for (const QString& line : expectedOrder) {
        const qsizetype found = messages.indexOf(line, at + 1);
        ASSERT_GT(found, at) << "missing or out of order: " << line.toStdString();
        at = found;
    }

    ASSERT_TRUE(engine.terminate());
    EXPECT_EQ(engine.exitStatus(), QProcess::NormalExit) << engine.output().toStdString();
    EXPECT_EQ(engine.exitCode(), 0);
    // Background work (model preload) may still add a line after it.
    const QStringList after = EngineProcess::logMessages();
    EXPECT_GT(after.indexOf(QStringLiteral("OrvaneEngine shutting down...")), after.indexOf(QStringLiteral("OrvaneEngine ready!")));
}

// A window manager holding Alt+Space is the usual case on a desktop: the start-up
// says once what the listener took and what it did not, never "started" after a failure.
TEST_F(EngineProcessTest, AShortcutHeldElsewhereGivesAStartUpLogThatNeverContradictsItself)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "no desktop display";
    X11TestClient windowManager;
    ASSERT_TRUE(windowManager.connected());
    ASSERT_TRUE(windowManager.grabKey(XK_space, X11TestClient::kAlt));
    {
        Defaults settings(AppSettings::defaultFilePath());
        settings.set(SharedSettingsKeys::hotkeyKeyCode, QVariant::fromValue<qlonglong>(49));
        settings.set(SharedSettingsKeys::hotkeyModifiers, QVariant::fromValue<qulonglong>(0x80000));
        ASSERT_TRUE(settings.synchronize());
    }

    EngineProcess engine(bus.environment());
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("OrvaneEngine ready!"))) << engine.output().toStdString();
    const QStringList messages = EngineProcess::logMessages();
    EXPECT_TRUE(messages.contains(QStringLiteral("ERROR: Alt+Space is already taken by another application")));
    EXPECT_TRUE(messages.contains(QStringLiteral("Listening for the hold-to-talk key and Escape only")));
    EXPECT_TRUE(messages.contains(QStringLiteral("WARNING: Hotkey listener did not take the toggle shortcut")));
    for (const QString& line : messages) {
        EXPECT_FALSE(line.startsWith(QStringLiteral("Hotkey listener started"))) << line.toStdString();
        EXPECT_FALSE(line.startsWith(QStringLiteral("SUCCESS: Listening"))) << line.toStdString();
    }
    EXPECT_EQ(messages.count(QStringLiteral("Starting hotkey listener...")), 1) << "one start, one account of it";

    EXPECT_TRUE(engine.terminate());
    windowManager.ungrabKey(XK_space, X11TestClient::kAlt);
}

TEST_F(EngineProcessTest, ASecondEngineNamesTheFirstAndQuitsWithoutTouchingSettings)
{
    EngineProcess first(bus.environment());
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("OrvaneEngine ready!")));

    // The launcher's flag written after the first engine cleared it.
    {
        Defaults launcherView(AppSettings::defaultFilePath());
        launcherView.set(QStringLiteral("accessibilityGranted"), true);
        ASSERT_TRUE(launcherView.synchronize());
    }

    EngineProcess second(bus.environment());
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(second.waitForFinished());
    EXPECT_EQ(second.exitCode(), 0);

    const QString expected = QStringLiteral("Another OrvaneEngine instance already running (PID %1) — quitting duplicate")
                                 .arg(first.pid());
    const QStringList messages = EngineProcess::logMessages();
    EXPECT_TRUE(messages.contains(expected));
    // The running engine's log was not restarted by the duplicate.
    EXPECT_EQ(messages.count(QStringLiteral("=== OrvaneShortcut Debug Log Started ===")), 1);
    Defaults after(AppSettings::defaultFilePath());
    EXPECT_TRUE(after.boolean(QStringLiteral("accessibilityGranted")));
    EXPECT_TRUE(first.isRunning());
    EXPECT_TRUE(first.terminate());
}

TEST_F(EngineProcessTest, TwoEnginesStartedTogetherLeaveExactlyOneRunning)
{
    EngineProcess a(bus.environment());
    EngineProcess b(bus.environment());
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("OrvaneEngine ready!")));
    // The loser quits by itself; wait for whichever that is.
    for (int i = 0; i < 250 && a.isRunning() && b.isRunning(); ++i) {
        a.waitForFinished(20);
        b.waitForFinished(20);
    }
    EXPECT_NE(a.isRunning(), b.isRunning());
    EXPECT_EQ(EngineProcess::logMessages().count(QStringLiteral("OrvaneEngine ready!")), 1);
    a.terminate();
    b.terminate();
}

// Without a session bus (none in the environment, or one that is gone) the
// bus cannot settle the race: the lock in the runtime folder does. The loser
// names the winner as the bus path does.
TEST_F(EngineProcessTest, WithoutASessionBusTwoEnginesStartedTogetherLeaveExactlyOneRunning)
{
    QProcessEnvironment env = bus.environment();
    QTemporaryDir nowhere;
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + nowhere.path() + QStringLiteral("/bus"));
    for (int round = 1; round <= 10; ++round) {
        SCOPED_TRACE(round);
        QFile::remove(EngineProcess::debugLogPath());
        EngineProcess a(env);
        EngineProcess b(env);
        ASSERT_TRUE(a.start());
        ASSERT_TRUE(b.start());
        ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("OrvaneEngine ready!")))
            << a.output().toStdString() << b.output().toStdString();
        for (int i = 0; i < 250 && a.isRunning() && b.isRunning(); ++i) {
            a.waitForFinished(20);
            b.waitForFinished(20);
        }
        ASSERT_NE(a.isRunning(), b.isRunning()) << "exactly one engine keeps running";
        EngineProcess& winner = a.isRunning() ? a : b;
        EngineProcess& loser = a.isRunning() ? b : a;
        EXPECT_EQ(loser.exitCode(), 0);
        const QStringList messages = EngineProcess::logMessages();
        // In the running engine's log, or on the duplicate's own output when
        // it quit before the running one had made its log.
        const QString duplicate =
            QStringLiteral("Another OrvaneEngine instance already running (PID %1) — quitting duplicate").arg(winner.pid());
        EXPECT_TRUE(messages.contains(duplicate) || QString::fromUtf8(loser.output()).contains(duplicate))
            << messages.join('\n').toStdString();
        EXPECT_EQ(messages.count(QStringLiteral("OrvaneEngine ready!")), 1);
        EXPECT_TRUE(a.isRunning() ? a.terminate() : b.terminate());
    }
}

} // namespace

namespace {

TEST_F(EngineProcessTest, ADamagedSettingsFileIsKeptAsideAndTheEngineStartsOnDefaults)
{
    const QString path = AppSettings::defaultFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("{ this is not json");
    }
    EngineProcess engine(bus.environment());
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("OrvaneEngine ready!")));
    const QStringList aside = QFileInfo(path).dir().entryList({QFileInfo(path).fileName() + QStringLiteral(".corrupt-*")});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(QFileInfo(path).dir().filePath(aside.first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("{ this is not json"));
    EXPECT_TRUE(engine.terminate());
    QFile::remove(kept.fileName());
}

TEST_F(EngineProcessTest, AnUnwritableLogFolderDoesNotStopTheEngine)
{
    QTemporaryDir dir;
    QFile blocker(dir.path() + QStringLiteral("/cache"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the cache folder should be
    blocker.close();
    QProcessEnvironment env = bus.environment();
    env.insert(QStringLiteral("XDG_CACHE_HOME"), blocker.fileName());

    {
        Defaults before(AppSettings::defaultFilePath());
        before.set(QStringLiteral("microphoneGranted"), false);
        ASSERT_TRUE(before.synchronize());
    }
    EngineProcess engine(env);
    ASSERT_TRUE(engine.start());
    // Start-up clears the launcher's permission flags and the permission check
    // stores the microphone grant again: seeing that, it ran through.
    bool rewritten = false;
    for (int i = 0; i < 500 && !rewritten; ++i) {
        engine.waitForFinished(20);
        Defaults view(AppSettings::defaultFilePath());
        rewritten = view.boolean(QStringLiteral("microphoneGranted"));
    }
    EXPECT_TRUE(rewritten);
    EXPECT_TRUE(engine.isRunning());
    EXPECT_TRUE(engine.terminate());
    EXPECT_EQ(engine.exitCode(), 0);
}

} // namespace
