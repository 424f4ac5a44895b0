// The launcher's start-up: the build stamp, the branches of a finished
// onboarding (relaunch or launch, then quit after 2.0 or 1.0 s, never before
// the relaunch or the reinstall alert is done), the onboarding window and its
// end, and the engine's Accessibility flag.

#include "Shared/Defaults.h"
#include "launcher/App/ApplicationMover.h"
#include "launcher/App/OrvaneAppDelegate.h"
#include "launcher/Engine/AppLauncher.h"
#include "launcher/Engine/EngineDefaults.h"
#include "launcher/Onboarding/CompletionViewModel.h"
#include "launcher/Onboarding/OnboardingContainerViewModel.h"
#include "launcher/Onboarding/OnboardingWindow.h"
#include "support/BundleTree.h"
#include "support/LauncherFakes.h"
#include "support/fake/ManualScheduler.h"
#include "support/Offscreen.h"
#include "support/QtTestPrinters.h"
#include "support/StdoutCapture.h"

#include <QFile>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

// Builds a fresh bundle under a temporary root and wires fakes for processes, login items, trust
// resets, alerts, ejection and panes. The ManualScheduler fires timers only when a test advances
// it.
class OrvaneAppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // These defaults paths lie outside the temporary root. Removing them gives each test no
        // stored onboarding flag, build stamp or engine flag.
        QFile::remove(EngineDefaults::launcherFilePath());
        QFile::remove(EngineDefaults::engineFilePath());
        bundle = BundleTree::make(root.path() + QStringLiteral("/opt"));
        launcherDefaults = std::make_unique<Defaults>(EngineDefaults::launcherFilePath());
    }

    // Builds the launcher, then the mover, then the delegate, because each later part holds
    // references to the earlier ones. The quit spy is attached before
    // applicationDidFinishLaunching, so a quit emitted during launch is counted. A test picks the
    // process fake by passing it in.
    OrvaneAppDelegate& start(EngineProcesses& engines)
    {
        launcher = std::make_unique<AppLauncher>(
            bundle, AppLauncher::Parts{engines, loginItems, trust, alerts, scheduler, RemovableVolumes(QStringList())});
        mover = std::make_unique<ApplicationMover>(ApplicationMover::Parts{
            bundle, root.path() + QStringLiteral("/dest"), RemovableVolumes(volumeRoots), ejector, alerts,
            [](const QString&) { return DetachedProcess::Start{1, QString()}; }});
        delegate = std::make_unique<OrvaneAppDelegate>(OrvaneAppDelegate::Parts{
            bundle, *mover, *launcher, *launcherDefaults, scheduler, [this](std::function<void()> onComplete) {
                return std::make_unique<OnboardingWindow>(StepParts{*launcher, scheduler, panes, {}},
                                                          std::move(onComplete));
            }});
        quits = std::make_unique<QSignalSpy>(delegate.get(), &OrvaneAppDelegate::terminateRequested);
        delegate->applicationDidFinishLaunching();
        return *delegate;
    }
    // An empty stamp leaves lastLaunchedBuild unwritten. synchronize writes the values out before
    // the delegate reads them.
    void finishedOnboarding(const QString& stamp = QString())
    {
        launcherDefaults->set(QStringLiteral("onboardingComplete"), true);
        if (!stamp.isEmpty())
            launcherDefaults->set(QStringLiteral("lastLaunchedBuild"), stamp);
        launcherDefaults->synchronize();
    }
    // Returns an empty string when no stamp has been recorded.
    QString storedStamp()
    {
        launcherDefaults->synchronize();
        return launcherDefaults->string(QStringLiteral("lastLaunchedBuild"));
    }
    // Returns the engine executable's modification time as seconds plus a fraction. For example,
    // tv_sec 1700000000 and tv_nsec 250000000 give 1700000000.25.
    double engineModified()
    {
        struct stat st;
        ::stat(QFile::encodeName(BundleTree::engineExecutable(bundle)).constData(), &st);
        return static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
    }

    QTemporaryDir root;
    QString bundle;
    QStringList volumeRoots;
    std::unique_ptr<Defaults> launcherDefaults;
    FakeEngineProcesses processes;
    TickingEngineProcesses ticking;
    RecordingLoginItems loginItems;
    RecordingResetTrust trust;
    RecordingAlerts alerts;
    RecordingEjector ejector;
    RecordingPanes panes;
    ManualScheduler scheduler;
    StdoutCapture log;
    std::unique_ptr<AppLauncher> launcher;
    std::unique_ptr<ApplicationMover> mover;
    std::unique_ptr<OrvaneAppDelegate> delegate;
    std::unique_ptr<QSignalSpy> quits;
};

TEST_F(OrvaneAppDelegateTest, FirstStartRecordsTheBuildStampAndOpensTheOnboarding)
{
    OrvaneAppDelegate& subject = start(processes);
    // The recorded stamp is that modification time as text, so it parses back to the same double.
    EXPECT_EQ(storedStamp().toDouble(), engineModified());
    ASSERT_TRUE(subject.window());
    QQuickWindow* window = subject.window()->window();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->title(), QStringLiteral("Orvane"));
    // Minimum and maximum sizes are equal, so the onboarding window cannot be resized.
    EXPECT_EQ(window->size(), QSize(640, 560));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_TRUE(processes.calls.isEmpty());
    EXPECT_TRUE(trust.resets.isEmpty());
    // While onboarding is unfinished, no quit is scheduled even after 10 s.
    scheduler.advance(10s);
    EXPECT_EQ(quits->count(), 0);
}

TEST_F(OrvaneAppDelegateTest, FinishedOnboardingLaunchesTheEngineAndQuitsOneSecondLater)
{
    finishedOnboarding();
    OrvaneAppDelegate& subject = start(processes);
    EXPECT_FALSE(subject.window());
    EXPECT_EQ(processes.calls, QStringList{QStringLiteral("launch ") + BundleTree::engineExecutable(bundle)});
    EXPECT_TRUE(loginItems.registered.isEmpty());
    // Splitting the wait into 999 ms and 1 ms shows that the quit fires exactly 1 s after the
    // launch.
    scheduler.advance(999ms);
    EXPECT_EQ(quits->count(), 0);
    scheduler.advance(1ms);
    EXPECT_EQ(quits->count(), 1);
}

TEST_F(OrvaneAppDelegateTest, FinishedOnboardingRestartsARunningEngineAndQuitsTwoSecondsLater)
{
    finishedOnboarding();
    // A running pid 42 turns the start into a restart: first TERM, then a relaunch with
    // --show-panel, and the quit comes at 2 s.
    ticking.running = 42;
    start(ticking);
    EXPECT_EQ(ticking.calls.first(), QStringLiteral("TERM 42"));
    scheduler.advance(1999ms);
    EXPECT_EQ(ticking.calls.last(), QStringLiteral("launch ") + BundleTree::engineExecutable(bundle) + QStringLiteral(" --show-panel"));
    EXPECT_EQ(quits->count(), 0);
    scheduler.advance(1ms);
    EXPECT_EQ(quits->count(), 1);
}

TEST_F(OrvaneAppDelegateTest, QuitWaitsForARelaunchStillUnderWay)
{
    finishedOnboarding();
    processes.running = 42;
    processes.leavesOnTerminate = false; // forced only after the grace time
    start(processes);
    // At 2 s the engine has not exited, so no quit yet. Only after the grace time is it forced,
    // relaunched, and then the quit follows.
    scheduler.advance(2s);
    EXPECT_EQ(quits->count(), 0);
    scheduler.advance(AppLauncher::kQuitGrace);
    EXPECT_EQ(processes.calls.last(), QStringLiteral("launch ") + BundleTree::engineExecutable(bundle) + QStringLiteral(" --show-panel"));
    EXPECT_EQ(quits->count(), 1);
}

TEST_F(OrvaneAppDelegateTest, QuitWaitsUntilTheReinstallAlertIsDismissed)
{
    finishedOnboarding();
    // A foreign bundle identifier in the engine's Info.plist makes the launcher show the reinstall
    // alert instead of launching.
    BundleTree::writeInfoPlist(bundle + QStringLiteral("/Contents/Library/LoginItems/OrvaneEngine.app"),
                               QStringLiteral("org.example.other"), QStringLiteral("X"), QStringLiteral("X"));
    int quitsWhileShown = -1;
    // Runs while the alert is open: 5 s of fake time pass, and the quit count at that moment is
    // stored for the check below.
    alerts.whileShown = [&] {
        scheduler.advance(5s); // the user reads for a while
        quitsWhileShown = quits->count();
    };
    start(processes);
    EXPECT_TRUE(processes.calls.isEmpty());
    QCoreApplication::processEvents(); // the alert's turn on the main queue
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(quitsWhileShown, 0);
    EXPECT_EQ(quits->count(), 1);
}

TEST_F(OrvaneAppDelegateTest, ANewEngineBuildResetsThePermissionBeforeTheEngineStarts)
{
    // With onboarding finished, an older stamp counts as a new engine build.
    finishedOnboarding(QStringLiteral("1700000000.25"));
    start(processes);
    const QString stamp = storedStamp();
    EXPECT_EQ(stamp.toDouble(), engineModified());
    // The engine's identifier is reset first, then the launcher's.
    EXPECT_EQ(trust.resets, (QStringList{QStringLiteral("com.kestrelworks.orvane.engine"), QStringLiteral("com.kestrelworks.orvane")}));
    const QStringList messages = log.messages();
    // Finds each message's position, so the checks below can require the order: change detected,
    // then permission reset, then launch.
    const qsizetype changed = messages.indexOf(QStringLiteral("Engine binary changed: 1700000000.25 \u2192 ") + stamp);
    const qsizetype reset = messages.indexOf(QStringLiteral("Accessibility reset: this desktop keeps no per-program grant to reset"));
    const qsizetype launched = messages.indexOf(QStringLiteral("OrvaneEngine launched successfully"));
    // On failure, prints every captured line.
    ASSERT_GE(changed, 0) << messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_LT(changed, reset);
    EXPECT_LT(reset, launched);
}

TEST_F(OrvaneAppDelegateTest, BuildStampRules)
{
    // Same build: no change. A stamp during an unfinished onboarding is only recorded.
    const QString now = [&] {
        // The defaults hold no stamp yet, so this first call only records the current one.
        OrvaneAppDelegate::detectAndRecordBuildChange(bundle, *launcherDefaults);
        return storedStamp();
    }();
    // The same stamp again reports no change and leaves the record as it is.
    EXPECT_FALSE(OrvaneAppDelegate::detectAndRecordBuildChange(bundle, *launcherDefaults));
    EXPECT_EQ(storedStamp(), now);

    launcherDefaults->set(QStringLiteral("lastLaunchedBuild"), QStringLiteral("12.5"));
    // A different stored stamp reports a change and overwrites it with the current one.
    EXPECT_TRUE(OrvaneAppDelegate::detectAndRecordBuildChange(bundle, *launcherDefaults));
    EXPECT_EQ(storedStamp(), now);
    EXPECT_FALSE(OrvaneAppDelegate::detectAndRecordBuildChange(bundle, *launcherDefaults));

    // Unreadable engine executable: no change and the stamp on record stays.
    QFile::remove(BundleTree::engineExecutable(bundle));
    launcherDefaults->set(QStringLiteral("lastLaunchedBuild"), QStringLiteral("12.5"));
    // Without the executable there is no modification time, so no change is reported and 12.5
    // stays.
    EXPECT_FALSE(OrvaneAppDelegate::detectAndRecordBuildChange(bundle, *launcherDefaults));
    EXPECT_EQ(storedStamp(), QStringLiteral("12.5"));
}

TEST_F(OrvaneAppDelegateTest, UnfinishedOnboardingOnlyRecordsANewBuild)
{
    // The stored stamp differs, but onboarding is unfinished, so nothing is reset. The stamp is
    // still replaced and the window opens.
    launcherDefaults->set(QStringLiteral("lastLaunchedBuild"), QStringLiteral("12.5"));
    start(processes);
    EXPECT_TRUE(trust.resets.isEmpty());
    EXPECT_NE(storedStamp(), QStringLiteral("12.5"));
    EXPECT_TRUE(delegate->window());
}

TEST_F(OrvaneAppDelegateTest, DecliningTheMoveQuitsBeforeAnythingElse)
{
    // Listing the temporary root as a removable volume makes the mover offer the move. Answer 1
    // declines it.
    volumeRoots = {root.path()};
    alerts.answer = 1;
    start(processes);
    EXPECT_EQ(quits->count(), 1);
    // The quit comes before any stamp is recorded or any window is opened.
    EXPECT_TRUE(storedStamp().isEmpty());
    EXPECT_FALSE(delegate->window());
}

TEST_F(OrvaneAppDelegateTest, ClosingTheWindowQuitsAndKeepsTheOnboardingUnfinished)
{
    OrvaneAppDelegate& subject = start(processes);
    // A close by the user emits the quit and does not mark onboarding complete.
    subject.window()->window()->close();
    EXPECT_EQ(quits->count(), 1);
    launcherDefaults->synchronize();
    EXPECT_FALSE(launcherDefaults->boolean(QStringLiteral("onboardingComplete")));
}

TEST_F(OrvaneAppDelegateTest, TheLastPageFinishesOnboardingRegistersStartsAndQuits)
{
    OrvaneAppDelegate& subject = start(processes);
    OnboardingContainerViewModel& container = subject.window()->container();
    // Skipping every step leads to the completion page.
    while (!container.state().isFinished())
        container.state().skipCurrentStep();
    // Lets queued work from the skipped pages run before the records are reset.
    QCoreApplication::processEvents();
    // The Microphone page registered and started the engine; say it has quit since.
    processes.running.reset();
    // Clearing the records leaves only what launch() does for the checks below.
    processes.calls.clear();
    loginItems.registered.clear();
    auto* completion = qobject_cast<CompletionViewModel*>(container.page());
    ASSERT_TRUE(completion);
    completion->launch();

    launcherDefaults->synchronize();
    EXPECT_TRUE(launcherDefaults->boolean(QStringLiteral("onboardingComplete")));
    EXPECT_FALSE(subject.window()->window()->isVisible());
    EXPECT_EQ(loginItems.registered.size(), 1);
    EXPECT_EQ(processes.calls, QStringList{QStringLiteral("launch ") + BundleTree::engineExecutable(bundle)});
    EXPECT_EQ(quits->count(), 0); // a programmatic close is no user's close
    // The quit follows the completion 300 ms later.
    scheduler.advance(299ms);
    EXPECT_EQ(quits->count(), 0);
    scheduler.advance(1ms);
    EXPECT_EQ(quits->count(), 1);
}

TEST_F(OrvaneAppDelegateTest, EngineAccessibilityFlagIsReadFreshEachTime)
{
    // There is no engine defaults file yet, so the flag reads false.
    EXPECT_FALSE(OrvaneAppDelegate::isAccessibilityGrantedByEngine());
    EXPECT_FALSE(QFile::exists(EngineDefaults::engineFilePath())); // asking creates nothing
    Defaults engine(EngineDefaults::engineFilePath());
    engine.set(QStringLiteral("accessibilityGranted"), true);
    engine.synchronize();
    // The file is read again on each call, so setting and then removing the key shows true and
    // then false.
    EXPECT_TRUE(OrvaneAppDelegate::isAccessibilityGrantedByEngine());
    engine.remove(QStringLiteral("accessibilityGranted"));
    engine.synchronize();
    EXPECT_FALSE(OrvaneAppDelegate::isAccessibilityGrantedByEngine());
}

} // namespace
