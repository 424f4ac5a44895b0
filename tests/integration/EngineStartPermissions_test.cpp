// Start-up of the engine with its live permission checks on the test desktop:
// X display with XInput2 and XTest, the session bus, the real conflict probe.
#include "App/AppDelegate.h"
#include "App/RealEngineServices.h"
#include "Helpers/Settings/AppSettings.h"
#include "Shared/OrvaneNotification.h"
#include "platform/SessionBus.h"
#include "support/EngineProcess.h"
#include "support/fake/ManualScheduler.h"
#include "support/RecordingMenuBar.h"
#include "support/WaitUntil.h"
#include "support/X11TestClient.h"

#include <QTest>

#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace {

// Doubles of the pill and the indicator that note what start-up asks of them.
class EngineStartPermissions : public ::testing::Test {
protected:
    // The journal is declared before the pill and the indicator because both are built holding a
    // reference to it; the status bar doubles write to it too.
    CallJournal journal;
    RecordingPill pill{journal};
    RecordingIndicator indicator{journal};
};

// Each method is empty and startListening reports success, so start-up runs the live permission
// and hotkey code without a real recording pipeline.
class ListeningController : public RecordingControllerInterface {
public:
    void startRecording() override {}
    void stopRecording() override {}
    void reloadSettings() override {}
    void retryTranscription(const QString&, const QString&) override {}
    void stopListening() override {}
    bool startListening() override { return true; }
};

// The live services, but without taking the engine's bus name from other tests.
class TestServices : public RealEngineServices {
public:
    using RealEngineServices::RealEngineServices;
    // A claim is built locally instead of asked of the bus, so tests running side by side never
    // compete for the engine's name.
    BusNameClaim claimSingleInstance() override { return BusNameClaim{true, std::nullopt, QString()}; }
    std::unique_ptr<RecordingControllerInterface> makeRecordingController(AppDelegate&) override
    {
        return std::make_unique<ListeningController>();
    }
};

TEST_F(EngineStartPermissions, grantsAreStoredAnnouncedAndTheHeldShortcutIsReported)
{
    if (!std::getenv("DISPLAY") || !SessionBus::isConnected())
        GTEST_SKIP() << "needs the test desktop";
    X11TestClient other;
    ASSERT_TRUE(other.connected());
    // Someone else already holds the default shortcut, Alt+Space.
    ASSERT_TRUE(other.grabKey(XK_space, X11TestClient::kAlt));

    // The observer stands in for the launcher; each notice's name is appended to heard, so the
    // later wait can count exactly the two grants.
    NoticeObserver launcher;
    QStringList heard;
    QObject::connect(&launcher, &NoticeObserver::noticeReceived,
                     [&heard](const QString& name, const QString&, const QVariantMap&) { heard.append(name); });
    ASSERT_TRUE(launcher.observe(OrvaneNotification::micGranted));
    ASSERT_TRUE(launcher.observe(OrvaneNotification::accessibilityGranted));

    TestServices services(pill, indicator);
    RecordingStatusBar* statusBar = nullptr;
    // The factory runs inside applicationDidFinishLaunching and hands ownership to the delegate;
    // statusBar keeps a raw pointer, valid while the delegate lives.
    AppDelegate delegate(services, pill, indicator, [&](auto, auto, auto, auto) {
        auto made = std::make_unique<RecordingStatusBar>(journal);
        statusBar = made.get();
        return made;
    });
    ASSERT_TRUE(delegate.applicationDidFinishLaunching());

    Defaults& defaults = AppSettings::shared().defaults();
    EXPECT_TRUE(defaults.boolean(QStringLiteral("microphoneGranted")));
    EXPECT_TRUE(defaults.boolean(QStringLiteral("accessibilityGranted")));
    EXPECT_TRUE(defaults.boolean(QStringLiteral("accessibilityEverGranted")));
    EXPECT_FALSE(delegate.micPermissionTimer.isActive());
    EXPECT_FALSE(delegate.accessibilityCheckTimer.isActive());
    EXPECT_EQ(delegate.activeHotkeyCode, 49);
    EXPECT_EQ(delegate.activeHotkeyModifiers, 0x80000u);

    // The grant notices travel over the session bus and arrive after launching returns, hence the
    // wait.
    ASSERT_TRUE(waitUntil([&] { return heard.size() == 2; }, 5000));
    EXPECT_TRUE(heard.contains(OrvaneNotification::micGranted));
    EXPECT_TRUE(heard.contains(OrvaneNotification::accessibilityGranted));

    ASSERT_TRUE(waitUntil([&] { return statusBar->conflict.has_value(); }, 5000));
    EXPECT_EQ(statusBar->conflict->source, QStringLiteral("another application"));
    EXPECT_EQ(statusBar->conflict->shortcutDescription, QStringLiteral("Alt+Space"));
    EXPECT_EQ(statusBar->conflict->severity, ConflictSeverity::blocked);
    const QStringList log = EngineProcess::logMessages();
    EXPECT_TRUE(log.contains(QStringLiteral("Checking accessibility for hotkey: true")));
    EXPECT_TRUE(log.contains(QStringLiteral("Hotkey listener started successfully")));
    EXPECT_TRUE(log.contains(QStringLiteral("Shortcut conflict: another application — Alt+Space")));
    ASSERT_TRUE(waitUntil([&] { return !EngineProcess::logMessages().filter(QStringLiteral("[NETWORK] ")).isEmpty(); }, 5000));
    // Start-up checks the permissions before it listens to the launcher.
    const qsizetype granted = log.indexOf(QStringLiteral("Microphone access granted"));
    EXPECT_GE(granted, 0);
    // If "OrvaneEngine ready!" were missing, indexOf gives -1 and this check fails, since granted
    // was already checked to be at least 0.
    EXPECT_LT(granted, log.indexOf(QStringLiteral("OrvaneEngine ready!")));

    delegate.applicationWillTerminate();
    // Releasing the grab keeps Alt+Space free for the tests that follow.
    other.ungrabKey(XK_space, X11TestClient::kAlt);
}

// After an update the engine is not trusted until the desktop's X display is
// reachable again; the poll then starts the listener.
TEST_F(EngineStartPermissions, listenerStartsWhenAccessibilityArrivesAfterLaunch)
{
    const char* display = std::getenv("DISPLAY");
    if (!display || !SessionBus::isConnected())
        GTEST_SKIP() << "needs the test desktop";
    const QByteArray realDisplay(display);
    ManualScheduler scheduler;
    Scheduler::setShared(&scheduler);
    AppSettings::shared().defaults().set(QStringLiteral("accessibilityEverGranted"), true);
    // The log holds lines from earlier tests in this process, so only lines from logStart on are
    // examined.
    const qsizetype logStart = EngineProcess::logMessages().size();

    TestServices services(pill, indicator);
    // The optional lets the delegate be destroyed mid-test while the services and the scheduler
    // live on.
    std::optional<AppDelegate> delegate;
    delegate.emplace(services, pill, indicator, [this](auto, auto, auto, auto) { return std::make_unique<RecordingStatusBar>(journal); });
    ::setenv("DISPLAY", ":4093", 1); // nothing answers there
    // While launching, DISPLAY points at a display nothing serves, so the accessibility check
    // fails and the poll is armed.
    ASSERT_TRUE(delegate->applicationDidFinishLaunching());
    ::setenv("DISPLAY", realDisplay.constData(), 1);

    Defaults& defaults = AppSettings::shared().defaults();
    EXPECT_FALSE(defaults.boolean(QStringLiteral("accessibilityGranted")));
    EXPECT_TRUE(delegate->accessibilityCheckTimer.isActive());
    QStringList log = EngineProcess::logMessages().mid(logStart);
    EXPECT_TRUE(log.contains(QStringLiteral("Checking accessibility for hotkey: false")));
    EXPECT_TRUE(log.contains(QStringLiteral("Keyboard access worked before: asking the desktop again")));
    EXPECT_TRUE(journal.calls.contains(QStringLiteral("pill.showAccessibilityWarning")));
    EXPECT_FALSE(log.contains(QStringLiteral("Hotkey listener started successfully")));

    // With the real display restored, advancing 1500 ms runs the poll, which now succeeds, stores
    // the grant and stops its timer.
    scheduler.advance(std::chrono::milliseconds(1500));
    EXPECT_FALSE(delegate->accessibilityCheckTimer.isActive());
    EXPECT_TRUE(defaults.boolean(QStringLiteral("accessibilityGranted")));
    log = EngineProcess::logMessages().mid(logStart);
    EXPECT_TRUE(log.contains(QStringLiteral("Accessibility permission granted! Starting hotkey listener...")));
    EXPECT_TRUE(log.contains(QStringLiteral("Hotkey listener started successfully")));

    // The delegate goes away with a poll running: the services outlive it quietly.
    ::setenv("DISPLAY", ":4093", 1);
    // Starting the listener again against the dead display re-arms the poll, leaving a pending
    // task as the delegate goes away.
    services.startHotkeyListener(*delegate);
    ::setenv("DISPLAY", realDisplay.constData(), 1);
    EXPECT_TRUE(delegate->accessibilityCheckTimer.isActive());
    delegate->applicationWillTerminate();
    delegate.reset();
    // Termination and destruction leave nothing scheduled, so advancing five seconds afterwards
    // must run no task against the freed delegate.
    EXPECT_EQ(scheduler.pendingCount(), 0);
    scheduler.advance(std::chrono::seconds(5));
    Scheduler::setShared(nullptr);
}
} // namespace
