// The real launcher and engine, installed into a home of the test's own, on
// a private session bus and X server: the onboarding window on a fresh start,
// the engine launched or restarted (in order, and forced only when it hangs)
// once the onboarding is done, a new engine build noticed, and a damaged
// engine bundle reported before the launcher quits.

#include "launcher/Engine/AppLauncher.h"
#include "support/BundleTree.h"
#include "support/LauncherDesktop.h"
#include "support/QtTestPrinters.h"
#include "support/WaitUntil.h"
#include "support/X11Windows.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <sys/stat.h>
#include <utime.h>

namespace {

const QString kEngineName = QStringLiteral("com.kestrelworks.orvane.engine");

class LauncherStartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(desktop.isReady());
        bundle = desktop.install();
        ASSERT_TRUE(QFileInfo::exists(BundleTree::launcherExecutable(bundle)));
        engine = BundleTree::engineExecutable(bundle);
        program = BundleTree::engineProgram(bundle);
    }
    void finishedOnboarding() { desktop.setLauncherDefault(QStringLiteral("onboardingComplete"), true); }
    // Runs the launcher until it quits by itself; answers its log.
    QStringList runToEnd(qint64* tookMs = nullptr)
    {
        LauncherRun run(desktop, bundle);
        QElapsedTimer clock;
        clock.start();
        EXPECT_TRUE(run.start());
        EXPECT_TRUE(run.waitForExit(20000)) << run.output().toStdString();
        if (tookMs)
            *tookMs = clock.elapsed();
        EXPECT_EQ(run.exitCode(), 0);
        return run.messages();
    }

    LauncherDesktop desktop;
    QString bundle;
    QString engine;  // what the launcher starts
    QString program; // what the engine's process runs (the engine's program beside it)
};

TEST_F(LauncherStartupTest, FreshStartShowsTheOnboardingAndClosingItQuits)
{
    LauncherRun run(desktop, bundle);
    ASSERT_TRUE(run.start());
    X11Windows windows(desktop.display());
    const unsigned long window = windows.waitFor(QStringLiteral("Orvane"));
    ASSERT_NE(window, 0u) << run.output().toStdString();
    const QRect frame = windows.geometry(window);
    EXPECT_EQ(frame.size(), QSize(640, 560));
    EXPECT_EQ(frame.topLeft(), QPoint((1280 - 640) / 2, (800 - 560) / 2));
    EXPECT_EQ(windows.pid(window), run.pid());
    // The stamp of the installed engine is on record before the engine ever ran.
    EXPECT_FALSE(desktop.launcherDefault(QStringLiteral("lastLaunchedBuild")).toString().isEmpty());
    EXPECT_FALSE(desktop.enginePid());

    windows.requestClose(window);
    ASSERT_TRUE(run.waitForExit()) << run.output().toStdString();
    EXPECT_EQ(run.exitCode(), 0);
    EXPECT_FALSE(desktop.launcherDefault(QStringLiteral("onboardingComplete")).toBool());
    EXPECT_FALSE(desktop.enginePid());
}

TEST_F(LauncherStartupTest, FinishedOnboardingLaunchesTheEngineAndQuits)
{
    finishedOnboarding();
    qint64 took = 0;
    const QStringList log = runToEnd(&took);
    EXPECT_TRUE(log.contains(QStringLiteral("OrvaneEngine launched successfully"))) << log.join('\n').toStdString();
    EXPECT_GE(took, 1000);
    ASSERT_TRUE(waitUntil([&] { return desktop.enginePid().has_value(); }, 30000)) << desktop.engineLog().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(LauncherDesktop::executableOf(*desktop.enginePid()), QFileInfo(program).canonicalFilePath());
    // The engine outlives the launcher that started it.
    EXPECT_EQ(LauncherDesktop::processesRunning(program).size(), 1);
}

TEST_F(LauncherStartupTest, OpeningAgainRestartsTheRunningEngineInOrder)
{
    finishedOnboarding();
    runToEnd();
    ASSERT_TRUE(waitUntil([&] { return desktop.enginePid().has_value(); }, 30000)) << desktop.engineLog().join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(waitUntil([&] { return desktop.engineLog().contains(QStringLiteral("OrvaneEngine ready!")); }, 15000));
    const qint64 old = *desktop.enginePid();

    qint64 took = 0;
    const QStringList log = runToEnd(&took);
    EXPECT_TRUE(log.contains(QStringLiteral("OrvaneEngine relaunched successfully"))) << log.join('\n').toStdString();
    EXPECT_GE(took, 2000);
    // A fresh engine reads the keyring and claims its name: on a loaded machine that takes a while.
    ASSERT_TRUE(waitUntil([&] { return desktop.enginePid() && *desktop.enginePid() != old; }, 30000))
        << desktop.engineLog().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/%1").arg(old)) && LauncherDesktop::processesRunning(program).contains(old));
    EXPECT_EQ(LauncherDesktop::processesRunning(program).size(), 1);
    // Asked to quit first: the old engine went through its own shut-down (its
    // log was moved aside when the new engine started), or, on a machine too
    // loaded for it to finish within the grace time, was forced only after it.
    QString earlierLogs;
    const QDir logs(desktop.home() + QStringLiteral("/.cache/com.kestrelworks.orvane.engine"));
    for (const QString& name : logs.entryList({QStringLiteral("debug-*.log")})) {
        QFile f(logs.filePath(name));
        f.open(QIODevice::ReadOnly);
        earlierLogs += QString::fromUtf8(f.readAll());
    }
    if (!earlierLogs.contains(QStringLiteral("OrvaneEngine shutting down..."))) {
        EXPECT_GE(took, std::chrono::milliseconds(AppLauncher::kQuitGrace).count()) << earlierLogs.toStdString();
    }
}

TEST_F(LauncherStartupTest, AHungEngineIsForcedAfterTheGraceTimeAndThenReplaced)
{
    finishedOnboarding();
    QProcess hung;
    hung.setProcessEnvironment(desktop.environment());
    hung.start(qEnvironmentVariable("ORVANE_BINARY_DIR") + QStringLiteral("/tests/bus_name_holder"),
               {kEngineName, QStringLiteral("--ignore-term")});
    ASSERT_TRUE(hung.waitForReadyRead(5000));
    ASSERT_EQ(desktop.enginePid(), hung.processId());

    qint64 took = 0;
    const QStringList log = runToEnd(&took);
    ASSERT_TRUE(hung.state() == QProcess::NotRunning || hung.waitForFinished(1000)) << log.join('\n').toStdString();
    EXPECT_EQ(hung.exitStatus(), QProcess::CrashExit); // killed, after SIGTERM was ignored
    EXPECT_GE(took, 3000);
    EXPECT_TRUE(log.contains(QStringLiteral("OrvaneEngine relaunched successfully"))) << log.join('\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return desktop.enginePid().has_value(); }, 30000)) << desktop.engineLog().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(LauncherDesktop::executableOf(*desktop.enginePid()), QFileInfo(program).canonicalFilePath());
}

TEST_F(LauncherStartupTest, ANewEngineBuildIsNoticedAndThePermissionResetBeforeItStarts)
{
    finishedOnboarding();
    runToEnd();
    // The launcher is gone before the engine it started holds its name.
    ASSERT_TRUE(waitUntil([&] { return desktop.enginePid().has_value(); }, 30000));
    desktop.stopEngine();
    const QString before = desktop.launcherDefault(QStringLiteral("lastLaunchedBuild")).toString();
    ASSERT_FALSE(before.isEmpty());

    // An update replaces the engine executable.
    const QString replacement = engine + QStringLiteral(".new");
    ASSERT_TRUE(QFile::copy(engine, replacement));
    ASSERT_TRUE(QFile::remove(engine));
    ASSERT_TRUE(QFile::rename(replacement, engine));
    const QStringList log = runToEnd();
    const QString after = desktop.launcherDefault(QStringLiteral("lastLaunchedBuild")).toString();
    EXPECT_NE(after, before);
    const qsizetype changed = log.indexOf(QStringLiteral("Engine binary changed: ") + before + QStringLiteral(" \u2192 ") + after);
    const qsizetype reset = log.indexOf(QStringLiteral("Accessibility reset: this desktop keeps no per-program grant to reset"));
    const qsizetype launched = log.indexOf(QStringLiteral("OrvaneEngine launched successfully"));
    ASSERT_GE(changed, 0) << log.join('\n').toStdString();
    EXPECT_LT(changed, reset);
    EXPECT_LT(reset, launched);

    // The next start sees the same build.
    ASSERT_TRUE(waitUntil([&] { return desktop.enginePid().has_value(); }, 30000));
    desktop.stopEngine();
    const QStringList again = runToEnd();
    EXPECT_FALSE(again.join('\n').contains(QStringLiteral("Engine binary changed")));
}

// The launcher shows the reinstall alert, logs why, starts no engine, and the
// alert stays until the user answers it.
void expectReinstallAlertFor(LauncherDesktop& desktop, const QString& bundle, const QString& logged)
{
    LauncherRun run(desktop, bundle);
    ASSERT_TRUE(run.start());
    X11Windows windows(desktop.display());
    const unsigned long alert = windows.waitFor(QStringLiteral("Orvane needs to be reinstalled"));
    ASSERT_NE(alert, 0u) << run.output().toStdString();
    EXPECT_TRUE(run.messages().contains(logged)) << run.messages().join('\n').toStdString();

    // Well past the 1.0 s quit: the only message the user gets stays up.
    EXPECT_FALSE(waitUntil([&] { return !run.isRunning(); }, 3000));
    EXPECT_FALSE(desktop.enginePid());
    windows.pressKey(alert, XK_Return);
    ASSERT_TRUE(run.waitForExit(5000)) << run.output().toStdString();
    EXPECT_EQ(run.exitCode(), 0);
    EXPECT_FALSE(desktop.enginePid());
}

TEST_F(LauncherStartupTest, ADamagedEngineBundleIsReportedAndTheLauncherWaitsForTheUser)
{
    finishedOnboarding();
    BundleTree::writeInfoPlist(bundle + QStringLiteral("/Contents/Library/LoginItems/OrvaneEngine.app"),
                               QStringLiteral("org.example.other"), QStringLiteral("Other"), QStringLiteral("OrvaneEngine"));
    expectReinstallAlertFor(desktop, bundle,
        QStringLiteral("Engine bundle ID mismatch: expected com.kestrelworks.orvane.engine, found org.example.other"));
}

// The file users start is there, the program it hands over to is not: starting
// it would fail after the launcher had logged a successful launch.
TEST_F(LauncherStartupTest, AnEngineBundleWithoutTheEnginesProgramIsReportedAsMissing)
{
    finishedOnboarding();
    ASSERT_TRUE(QFile::remove(program));
    expectReinstallAlertFor(desktop, bundle, QStringLiteral("Engine bundle missing or unreadable at ")
        + bundle + QStringLiteral("/Contents/Library/LoginItems/OrvaneEngine.app"));
}

} // namespace
