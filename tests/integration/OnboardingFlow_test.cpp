// The onboarding with the real engine: the Microphone page registers and
// starts the installed engine, which reports both grants (stored flag and
// notice); each page completes once; the default shortcut is kept, the other
// steps skipped; "Launch Orvane" leaves the login item written, one engine
// running and the launcher quitting.

#include "launcher/App/ApplicationMover.h"
#include "launcher/App/OrvaneAppDelegate.h"
#include "launcher/Engine/AppLauncher.h"
#include "launcher/Engine/EngineDefaults.h"
#include "launcher/Engine/EngineProcesses.h"
#include "launcher/Onboarding/OnboardingContainerViewModel.h"
#include "launcher/Onboarding/OnboardingWindow.h"
#include "Shared/Defaults.h"
#include "Shared/OrvaneNotification.h"
#include "platform/AccessibilityTrust.h"
#include "platform/LoginItems.h"
#include "platform/SessionBus.h"
#include "platform/XdgPaths.h"
#include "support/BundleTree.h"
#include "support/EnginePeer.h"
#include "support/LauncherDesktop.h"
#include "support/LauncherFakes.h"
#include "support/Offscreen.h"
#include "support/QmlScene.h"
#include "support/QtTestPrinters.h"
#include "support/QuickItems.h"
#include "support/StdoutCapture.h"
#include "support/OwnNotices.h"
#include "support/WaitUntil.h"
#include "support/XvfbServer.h"

#include <QDBusConnection>
#include <QFile>
#include <QFileInfo>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class OnboardingFlowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each precondition is asserted: the fixture runs only offscreen with its own Xvfb display
        // up and no engine left running, so the later check that nobody owns the engine's bus name
        // starts from a known state.
        ASSERT_TRUE(runsOffscreen());
        ASSERT_TRUE(xvfb.isRunning());
        ASSERT_TRUE(EnginePeer::stopRunningEngine());
        // The engine the launcher starts inherits these: its own X display, no model download.
        savedDisplay = qgetenv("DISPLAY");
        qputenv("DISPLAY", xvfb.display());
        qputenv("ORVANE_MODEL_BASE_URL", "http://127.0.0.1:9");
        // Both defaults files are removed so neither the engine's nor the launcher's flags carry
        // over from an earlier run into what this test checks.
        QFile::remove(EngineDefaults::engineFilePath());
        QFile::remove(EngineDefaults::launcherFilePath());
        bundle = BundleTree::installReal(root.path() + QStringLiteral("/opt"));
        // Canonical path, because it is compared against the executable the engine's process
        // actually runs and against the process list at the end.
        engine = QFileInfo(BundleTree::engineProgram(bundle)).canonicalFilePath();
    }
    void TearDown() override
    {
        // Runs even after a failed assertion, so a started engine never outlives the test.
        EnginePeer::stopRunningEngine();
        qputenv("DISPLAY", savedDisplay);
    }
    // An ASSERT in this void helper only returns from the helper, so the test goes on after a
    // missing button. The event pass lets the click's effects land before the next check.
    void click(QQuickWindow* window, const QString& name)
    {
        ASSERT_TRUE(::click(findVisibleItem(window->contentItem(), name))) << name.toStdString();
        QCoreApplication::processEvents();
    }

    // Members are built in declaration order, so the Xvfb server is up before SetUp runs. The
    // temporary root, holding the installed bundle and the move destination, is deleted with the
    // fixture.
    XvfbServer xvfb{"1280x800x24"};
    QByteArray savedDisplay;
    QTemporaryDir root;
    QString bundle, engine; // engine: the program the engine's process runs
    QmlScene renderer;
};

TEST_F(OnboardingFlowTest, TheEngineStartedByThePagesGrantsEachOnceAndTheEndStartsItAsLoginItem)
{
    // Captures the launcher's output, whose messages prove the login item was registered and the
    // engine launched or found running.
    StdoutCapture log;
    BusEngineProcesses processes;
    RecordingAlerts alerts;
    RecordingEjector ejector;
    RecordingPanes panes;
    Defaults launcherDefaults(EngineDefaults::launcherFilePath());
    AppLauncher launcher(bundle, {processes, LoginItems::shared(), AccessibilityTrust::shared(), alerts,
                                  Scheduler::shared(), RemovableVolumes(QStringList())});
    // The mover's start function starts nothing and returns a default Start.
    ApplicationMover mover({bundle, root.path() + QStringLiteral("/dest"), RemovableVolumes(QStringList()), ejector, alerts,
                            [](const QString&) { return DetachedProcess::Start{}; }});
    OrvaneAppDelegate delegate({bundle, mover, launcher, launcherDefaults, Scheduler::shared(),
                                [&](std::function<void()> onComplete) {
                                    return std::make_unique<OnboardingWindow>(
                                        StepParts{launcher, Scheduler::shared(), panes, {}}, std::move(onComplete));
                                }});
    // Counts the launcher's requests to quit. Exactly one is expected after Launch.
    QSignalSpy quits(&delegate, &OrvaneAppDelegate::terminateRequested);
    NoticeObserver steps;
    // Other tests share the session bus and post steps of their own.
    steps.acceptOnlyFrom(QDBusConnection::sessionBus().baseService());
    // Each onboarding-step notice from this process's bus connection appends its object, which is
    // the page's name, to completed.
    steps.observe(OrvaneNotification::onboardingStep);
    QStringList completed;
    QObject::connect(&steps, &NoticeObserver::noticeReceived,
                     [&](const QString&, const QString& object, const QVariantMap&) { completed << object; });

    delegate.applicationDidFinishLaunching();
    ASSERT_NE(delegate.window(), nullptr);
    QQuickWindow* window = delegate.window()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window, scaledWaitMs(5000)));
    OnboardingState& state = delegate.window()->container().state();
    // Until the Microphone page runs, nothing has started the engine.
    EXPECT_FALSE(SessionBus::hasOwner(QStringLiteral("com.kestrelworks.orvane.engine")));

    click(window, QStringLiteral("getStartedButton"));
    ASSERT_EQ(state.currentStep(), OnboardingStep::microphone);
    // The page starts the engine; it clears its flags, then reports the grants.
    ASSERT_TRUE(waitUntil([&] { return state.currentStepIndex() >= 3; }, 30000)) << log.lines().join('\n').toStdString();
    EXPECT_EQ(state.status(OnboardingStep::microphone), StepStatus::completed);
    EXPECT_EQ(state.status(OnboardingStep::accessibility), StepStatus::completed);
    EXPECT_TRUE(EngineDefaults::microphoneGrantedInFile());
    const auto enginePid = SessionBus::ownerPid(QStringLiteral("com.kestrelworks.orvane.engine"));
    ASSERT_TRUE(enginePid);
    EXPECT_EQ(LauncherDesktop::executableOf(*enginePid), engine);
    EXPECT_TRUE(log.messages().contains(QStringLiteral("Login item registered")));
    EXPECT_TRUE(log.messages().contains(QStringLiteral("OrvaneEngine launched successfully")));

    // Use Default completes the Shortcut page, and the two skips pass over the remaining steps,
    // which is what leaves the state finished.
    click(window, QStringLiteral("useDefaultButton"));
    for (int i = 0; i < 2; ++i)
        click(window, QStringLiteral("skipButton"));
    ASSERT_TRUE(state.isFinished());
    click(window, QStringLiteral("launchButton"));
    ASSERT_TRUE(waitUntil([&] { return quits.count() == 1; }, 3000));

    ASSERT_TRUE(waitUntil([&] { return completed.size() >= 4; }));
    // A pure 300 ms wait, so that a duplicate notice arriving late would still show in the
    // comparison below.
    waitUntil([] { return false; }, 300);
    EXPECT_TRUE(OwnNotices::sameNotices(completed, {QStringLiteral("Welcome"), QStringLiteral("Microphone"),
                                                    QStringLiteral("Accessibility"), QStringLiteral("Shortcut")}))
        << completed.join(' ').toStdString();
    // Rereads the file so the flag the launcher wrote is seen.
    launcherDefaults.synchronize();
    EXPECT_TRUE(launcherDefaults.boolean(QStringLiteral("onboardingComplete")));
    QFile entry(XdgPaths::configHome() + QStringLiteral("/autostart/com.kestrelworks.orvane.engine.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    // The Exec entry must be a whole line, bounded by newlines, naming the bundle's engine
    // executable.
    EXPECT_TRUE(QString::fromUtf8(entry.readAll()).contains(QStringLiteral("\nExec=") + BundleTree::engineExecutable(bundle) + QLatin1Char('\n')));
    EXPECT_TRUE(log.messages().contains(QStringLiteral("OrvaneEngine already running")));
    // Launch found the engine already running: the same pid as before, and no second engine
    // process.
    EXPECT_EQ(LauncherDesktop::processesRunning(engine), QList<qint64>{static_cast<qint64>(*enginePid)});
}

} // namespace
