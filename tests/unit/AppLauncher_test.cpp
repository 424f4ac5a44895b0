// Engine process control: launch unless running, the bundle check before
// anything is started or registered, the orderly relaunch that starts the new
// engine only once the old one's bus name is free, login item, permission reset.

#include "launcher/Engine/AppLauncher.h"
#include "support/BundleTree.h"
#include "support/LauncherFakes.h"
#include "support/fake/ManualScheduler.h"
#include "support/QtTestPrinters.h"
#include "support/StdoutCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Each test gets a fresh engine bundle under its own temporary directory. It also gets recording
// fakes for processes, login items, trust resets and alerts, a scheduler whose time moves only
// when a test advances it, and a capture of standard output for the log lines.
class AppLauncherTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for every test, so a bundle that one test damages never reaches
    // the next.
    void SetUp() override { bundle = BundleTree::make(root.path()); }

    // Each call replaces the previous launcher, so a reference from an earlier call must not be
    // used after the next call. Tests that pass root.path() as a volume root put the bundle on a
    // removable volume.
    AppLauncher& launcher(EngineProcesses& processes, QStringList volumeRoots = {})
    {
        // The fakes are fixture members shared by every launcher built in one test, so their
        // recorded calls pile up until a test clears them.
        m_launcher = std::make_unique<AppLauncher>(
            bundle, AppLauncher::Parts{processes, loginItems, trust, alerts, scheduler, RemovableVolumes(volumeRoots)});
        return *m_launcher;
    }
    // Builds the expected "launch <path>" call strings from the executable inside the current
    // bundle.
    QString engineExecutable() const { return BundleTree::engineExecutable(bundle); }
    // Runs the events posted to the main queue; the reinstall alert appears only once this has
    // run.
    void runQueued() { QCoreApplication::processEvents(); }

    QTemporaryDir root;
    QString bundle;
    // Process fake: tests set running, launchError, leavesOnTerminate and leavesOnKill before
    // acting, then read calls back as strings such as "TERM 42".
    FakeEngineProcesses processes;
    // A second process fake, used by the relaunch tests in which the old engine is gone after the
    // terminate request.
    TickingEngineProcesses ticking;
    RecordingLoginItems loginItems;
    RecordingResetTrust trust;
    RecordingAlerts alerts;
    ManualScheduler scheduler;
    // messages() returns the printed lines, so tests check the exact text the launcher logs.
    StdoutCapture log;

private:
    // Owns the launcher under test; launcher() replaces it.
    std::unique_ptr<AppLauncher> m_launcher;
};

// Three rounds on one fake. A running engine with pid 42 means no launch call and an "already
// running" line. With none running, exactly one launch call is made. A launch error is logged and
// no alert is shown.
TEST_F(AppLauncherTest, LaunchesOnlyWhenNoEngineRuns)
{
    processes.running = 42;
    launcher(processes).launchEngineIfNeeded();
    EXPECT_TRUE(processes.calls.isEmpty());
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("OrvaneEngine already running")});

    // Cleared before each round so the new launcher finds no engine running.
    processes.running.reset();
    launcher(processes).launchEngineIfNeeded();
    EXPECT_EQ(processes.calls, QStringList{QStringLiteral("launch ") + engineExecutable()});
    EXPECT_EQ(log.messages().last(), QStringLiteral("OrvaneEngine launched successfully"));

    // Cleared again so this round also reaches the launch, which then fails with the error set
    // below.
    processes.running.reset();
    processes.launchError = QStringLiteral("Permission denied");
    launcher(processes).launchEngineIfNeeded();
    EXPECT_EQ(log.messages().last(), QStringLiteral("Failed to launch OrvaneEngine: Permission denied"));
    EXPECT_TRUE(alerts.shown.isEmpty());
}

// Each case starts from a good bundle with one part damaged. The launcher must neither launch nor
// register, must log the case's line, and after the queue runs must show exactly one critical
// reinstall alert.
TEST_F(AppLauncherTest, DamagedOrForeignBundleIsNeverStartedAndAsksForAReinstall)
{
    const QString engine = bundle + QStringLiteral("/Contents/Library/LoginItems/OrvaneEngine.app");
    const struct {
        const char* name;
        std::function<void()> damage;
        QString line;
        QString reason;
    } cases[] = {
        {"no Info.plist", [&] { QFile::remove(engine + QStringLiteral("/Contents/Info.plist")); },
         QStringLiteral("Engine bundle missing or unreadable at ") + engine,
         QStringLiteral("The voice engine component is missing.")},
        {"no identifier",
         [&] { BundleTree::writeInfoPlist(engine, QString(), QStringLiteral("OrvaneEngine"), QStringLiteral("OrvaneEngine")); },
         QStringLiteral("Engine bundle missing or unreadable at ") + engine,
         QStringLiteral("The voice engine component is missing.")},
        {"foreign identifier",
         [&] { BundleTree::writeInfoPlist(engine, QStringLiteral("org.example.other"), QStringLiteral("X"), QStringLiteral("X")); },
         QStringLiteral("Engine bundle ID mismatch: expected com.kestrelworks.orvane.engine, found org.example.other"),
         QStringLiteral("The voice engine component is corrupted (bundle mismatch).")},
        {"no executable", [&] { QFile::remove(engineExecutable()); },
         QStringLiteral("Engine bundle missing or unreadable at ") + engine,
         QStringLiteral("The voice engine component is missing.")},
        {"not executable", [&] { QFile::setPermissions(engineExecutable(), QFileDevice::ReadOwner); },
         QStringLiteral("Engine bundle missing or unreadable at ") + engine,
         QStringLiteral("The voice engine component is missing.")},
        {"no engine program beside the executable", [&] { QFile::remove(BundleTree::engineProgram(bundle)); },
         QStringLiteral("Engine bundle missing or unreadable at ") + engine,
         QStringLiteral("The voice engine component is missing.")},
        {"engine program not executable", [&] { QFile::setPermissions(BundleTree::engineProgram(bundle), QFileDevice::ReadOwner); },
         QStringLiteral("Engine bundle missing or unreadable at ") + engine,
         QStringLiteral("The voice engine component is missing.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Deleted and rebuilt so a removed file or stripped permission from the previous case does
        // not carry over.
        QDir(bundle).removeRecursively();
        bundle = BundleTree::make(root.path());
        c.damage();
        // The shared fakes are cleared because every launcher in this loop records into them.
        alerts.shown.clear();
        processes.calls.clear();

        // Built once per case, so both calls below meet the same failed check.
        AppLauncher& subject = launcher(processes);
        subject.launchEngineIfNeeded();
        EXPECT_FALSE(subject.registerLoginItem());
        EXPECT_TRUE(processes.calls.isEmpty());
        EXPECT_TRUE(loginItems.registered.isEmpty());
        EXPECT_TRUE(log.messages().contains(c.line));
        // Shown later on the main queue, once, however often the check failed.
        EXPECT_TRUE(subject.isBusy());
        // The alert is posted rather than shown, so nothing appears until runQueued.
        EXPECT_TRUE(alerts.shown.isEmpty());
        runQueued();
        ASSERT_EQ(alerts.shown.size(), 1);
        EXPECT_EQ(alerts.shown[0].style, AlertPresenter::Style::critical);
        EXPECT_EQ(alerts.shown[0].message, QStringLiteral("Orvane needs to be reinstalled"));
        EXPECT_EQ(alerts.shown[0].informative,
                  c.reason + QStringLiteral("\n\nPlease download Orvane again from https://kestrelworks.com/orvane"
                                            " and run \"bash scripts/install-and-run.sh\" in its folder to replace the current copy."));
        EXPECT_EQ(alerts.shown[0].buttons, QStringList{QStringLiteral("OK")});
        // Busy clears once the alert has been shown.
        EXPECT_FALSE(subject.isBusy());
    }
}

// The old engine gets TERM first and the launcher stays busy. After five poll intervals of
// scheduled time, the new engine is launched with --show-panel while the old name is not owned,
// and settled fires once.
TEST_F(AppLauncherTest, RelaunchAsksTheEngineToQuitAndStartsTheNewOneOnceItsNameIsFree)
{
    ticking.running = 42;
    AppLauncher& subject = launcher(ticking);
    QSignalSpy settled(&subject, &AppLauncher::settled);
    subject.relaunchEngine();
    EXPECT_EQ(ticking.calls, QStringList{QStringLiteral("TERM 42")});
    EXPECT_TRUE(subject.isBusy());

    scheduler.advance(AppLauncher::kNamePollInterval * 5);
    EXPECT_EQ(ticking.calls, (QStringList{QStringLiteral("TERM 42"), QStringLiteral("launch ") + engineExecutable() + QStringLiteral(" --show-panel")}));
    EXPECT_FALSE(ticking.launchedWhileOwned);
    EXPECT_EQ(log.messages().last(), QStringLiteral("OrvaneEngine relaunched successfully"));
    EXPECT_FALSE(subject.isBusy());
    EXPECT_EQ(settled.count(), 1);
    // Ten more seconds add no call, so polling stops after the launch.
    scheduler.advance(10s);
    EXPECT_EQ(ticking.calls.size(), 2);
}

// The fake ignores TERM. One poll interval short of kQuitGrace, only TERM is recorded; the next
// interval brings KILL; one poll after that finds the name free and launches.
TEST_F(AppLauncherTest, RelaunchForcesAnEngineThatIgnoresTheRequestOnlyAfterTheGraceTime)
{
    processes.running = 42;
    processes.leavesOnTerminate = false;
    AppLauncher& subject = launcher(processes);
    subject.relaunchEngine();
    scheduler.advance(AppLauncher::kQuitGrace - AppLauncher::kNamePollInterval);
    EXPECT_EQ(processes.calls, QStringList{QStringLiteral("TERM 42")});

    scheduler.advance(AppLauncher::kNamePollInterval);
    ASSERT_GE(processes.calls.size(), 2);
    EXPECT_EQ(processes.calls[1], QStringLiteral("KILL 42"));
    scheduler.advance(AppLauncher::kNamePollInterval);
    EXPECT_EQ(processes.calls.last(), QStringLiteral("launch ") + engineExecutable() + QStringLiteral(" --show-panel"));
    EXPECT_FALSE(processes.launchedWhileOwned);
}

// Neither TERM nor KILL ends this fake. Past kQuitGrace plus kNameReleaseWait, the launcher gives
// up, logs a failure, launches nothing and is no longer busy.
TEST_F(AppLauncherTest, RelaunchStartsNothingWhileTheOldNameIsStillOwned)
{
    processes.running = 42;
    processes.leavesOnTerminate = false;
    processes.leavesOnKill = false;
    AppLauncher& subject = launcher(processes);
    subject.relaunchEngine();
    scheduler.advance(AppLauncher::kQuitGrace + AppLauncher::kNameReleaseWait + 1s);
    EXPECT_EQ(processes.calls, (QStringList{QStringLiteral("TERM 42"), QStringLiteral("KILL 42")}));
    EXPECT_EQ(log.messages().last(), QStringLiteral("Failed to relaunch OrvaneEngine: the running engine did not quit"));
    EXPECT_FALSE(subject.isBusy());
}

// A foreign bundle identifier still lets the old engine be told to quit, and it does quit. The new
// launch is blocked by the bundle check, and the alert comes only after the queue runs.
TEST_F(AppLauncherTest, RelaunchWithADamagedBundleLeavesTheEngineQuit)
{
    BundleTree::writeInfoPlist(bundle + QStringLiteral("/Contents/Library/LoginItems/OrvaneEngine.app"),
                               QStringLiteral("org.example.other"), QStringLiteral("X"), QStringLiteral("X"));
    ticking.running = 42;
    AppLauncher& subject = launcher(ticking);
    subject.relaunchEngine();
    scheduler.advance(1s);
    // Only TERM is recorded: the failed bundle check stops the launch.
    EXPECT_EQ(ticking.calls, QStringList{QStringLiteral("TERM 42")});
    EXPECT_FALSE(ticking.running);
    EXPECT_TRUE(subject.isBusy()); // the alert is still to come
    runQueued();
    EXPECT_EQ(alerts.shown.size(), 1);
    EXPECT_FALSE(subject.isBusy());
}

TEST_F(AppLauncherTest, RelaunchWithoutARunningEngineStartsOneAtOnce)
{
    // Gone in the meantime: the user still opened Orvane to reach its windows.
    launcher(processes).relaunchEngine();
    // No engine is running, so there is no TERM and no scheduler advance; the launch with
    // --show-panel happens at once.
    EXPECT_EQ(processes.calls, QStringList{QStringLiteral("launch ") + engineExecutable() + QStringLiteral(" --show-panel")});
}

// Three rounds. A normal registration records "identifier|name|executable". A bundle under a
// removable volume root is refused and logged. A refusal from the login item fake makes the call
// return false and logs the fake's text.
TEST_F(AppLauncherTest, RegistersTheVerifiedEngineAsLoginItemButNeverOneOnARemovableVolume)
{
    EXPECT_TRUE(launcher(processes).registerLoginItem());
    EXPECT_EQ(loginItems.registered,
              QStringList{QStringLiteral("com.kestrelworks.orvane.engine|Orvane|") + engineExecutable()});
    EXPECT_EQ(log.messages().last(), QStringLiteral("Login item registered"));

    loginItems.registered.clear();
    // root.path() as a removable volume root puts the whole bundle on it.
    EXPECT_FALSE(launcher(processes, {root.path()}).registerLoginItem());
    EXPECT_TRUE(loginItems.registered.isEmpty());
    EXPECT_TRUE(log.messages().last().startsWith(QStringLiteral("Failed to register login item: the engine is on the removable volume ")));

    // This launcher has no volume roots, so only the fake's refusal can fail it.
    loginItems.refusal = QStringLiteral("No space left on device");
    EXPECT_FALSE(launcher(processes).registerLoginItem());
    EXPECT_EQ(log.messages().last(), QStringLiteral("Failed to register login item: No space left on device"));
}

// The engine's identifier is reset before the launcher's, and the log line reports that no grant
// was kept.
TEST_F(AppLauncherTest, ResetsTheEngineThenTheLauncherAndLogsThatNothingWasKept)
{
    launcher(processes).resetAccessibilityGrants();
    EXPECT_EQ(trust.resets, (QStringList{QStringLiteral("com.kestrelworks.orvane.engine"), QStringLiteral("com.kestrelworks.orvane")}));
    EXPECT_EQ(log.messages().last(), QStringLiteral("Accessibility reset: this desktop keeps no per-program grant to reset"));
}

} // namespace
