// A shortcut saved in the Settings window while another program on the
// desktop's display holds it: the tray says so at once, as it does at start
// (the panel's conflict banner, the tooltip naming the shortcut in effect),
// and says nothing once a free shortcut is saved. The engine's own start-up,
// live services and shortcut tap, the real tray controller and Settings window.

#include "App/AppDelegate.h"
#include "App/RealEngineServices.h"
#include "Helpers/Settings/AppSettings.h"
#include "Shared/KeyModifiers.h"
#include "UI/Settings/HotkeyRecorderViewModel.h"
#include "UI/Settings/SettingsWindowController.h"
#include "UI/StatusBar/PopoverPanel.h"
#include "UI/StatusBar/PopoverViewModel.h"
#include "UI/StatusBar/TrayStatusBarController.h"
#include "platform/SessionBus.h"
#include "platform/StatusItem.h"
#include "support/LogTail.h"
#include "support/QmlScene.h"
#include "support/QuickItems.h"
#include "support/SilentMenuBar.h"
#include "support/WaitUntil.h"
#include "support/X11TestClient.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QTest>

#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The live services without what reaches past this desktop (network, model,
// metrics) and without taking the engine's bus name from other tests.
class TestServices : public RealEngineServices {
public:
    using RealEngineServices::RealEngineServices;
    BusNameClaim claimSingleInstance() override { return BusNameClaim{true, std::nullopt, QString()}; }
    void checkProxyConnectivity() override {}
    void prepareDeviceToken() override {}
    void registerDeviceToken(TokenCompletion completion) override { completion(std::nullopt); }
    void preloadOnDeviceModel() override {}
    void startMetricsFlushTimer() override {}
    void stopMetricsFlushTimer() override {}
};

constexpr quint16 kSpace = 49;

TEST(ShortcutSavedInSettings, TheBannerAndTooltipFollowEachSavedShortcut)
{
    if (!std::getenv("DISPLAY") || !SessionBus::isConnected() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        GTEST_SKIP() << "needs the test desktop";
    X11TestClient other;
    ASSERT_TRUE(other.connected());
    ASSERT_TRUE(other.grabKey(XK_space, X11TestClient::kSuper));

    AppSettings& settings = AppSettings::shared();
    settings.setHotkeyKeyCode(kSpace);
    settings.setHotkeyModifiers(KeyModifiers::kOption); // free at start
    settings.setHoldToTalk(false);
    settings.defaults().synchronize();

    QmlScene scene;
    SilentPill pill;
    SilentIndicator indicator;
    TestServices services(pill, indicator);
    // The form sets the engine's shortcut aside through the hook the delegate hands its status bar.
    std::function<void(bool)> suppressShortcut;
    SettingsWindowController settingsWindow(SettingsWindowController::Parts::desktop(scene.engine(), pill, [&](bool suppress) {
        if (suppressShortcut)
            suppressShortcut(suppress);
    }));
    TrayStatusBarController* bar = nullptr;
    AppDelegate delegate(services, pill, indicator, [&](auto start, auto stop, auto changed, auto suppress) {
        suppressShortcut = suppress;
        auto parts = TrayStatusBarController::Parts::desktop(scene.engine(), pill, suppress);
        parts.terminate = [] {};
        parts.relaunchLauncher = [] {};
        parts.openSettingsWindow = [&settingsWindow](const StatusBarController::Action& onSave) {
            settingsWindow.open(onSave);
        };
        auto made = std::make_unique<TrayStatusBarController>(std::move(start), std::move(stop), std::move(changed), parts);
        bar = made.get();
        return made;
    });
    ASSERT_TRUE(delegate.applicationDidFinishLaunching());
    ASSERT_NE(bar, nullptr);
    PopoverViewModel& panel = bar->popoverViewModel();
    QCoreApplication::processEvents();
    EXPECT_TRUE(panel.conflictMessage().isEmpty()) << panel.conflictMessage().toStdString();

    // Saves `modifiers`+Space the way the user does: Settings from the panel,
    // the shortcut field, Save.
    const auto saveShortcut = [&](quint64 modifiers) {
        panel.openSettings();
        SettingsViewModel* form = settingsWindow.viewModel();
        ASSERT_NE(form, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(settingsWindow.window(), scaledWaitMs(5000)));
        // The engine's own grab stands aside while the field records, and comes back after.
        const quint64 current = AppSettings::shared().hotkeyModifiers();
        const bool heldBefore = delegate.holdsShortcutCombination(kSpace, current);
        form->hotkeyRecorder().click();
        ASSERT_TRUE(form->hotkeyRecorder().isRecording());
        EXPECT_FALSE(delegate.holdsShortcutCombination(kSpace, current)) << "the engine kept its grab while the field recorded";
        form->hotkeyRecorder().handleStroke({kSpace, modifiers, true});
        ASSERT_TRUE(waitUntil([&] { return !form->hotkeyRecorder().isRecording(); }));
        EXPECT_EQ(delegate.holdsShortcutCombination(kSpace, current), heldBefore);
        ASSERT_TRUE(click(findItem(settingsWindow.window(), QStringLiteral("saveButton"))));
        ASSERT_TRUE(waitUntil([&] { return !settingsWindow.isOpen(); }, 5000)) << "Save closes the window";
    };
    // The panel as the user opens it from the tray, drawn.
    const auto shoot = [&](const QString& name) {
        bar->togglePopover();
        QQuickWindow* window = bar->panel().window();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window, scaledWaitMs(5000)));
        QmlScene::saveShot(QmlScene::grab(window), name);
        EXPECT_EQ(shown(findItem(window, QStringLiteral("conflictBanner"))), !panel.conflictMessage().isEmpty());
        EXPECT_EQ(textsOutsideWindow(window), QStringList());
        bar->togglePopover();
    };

    // Super+Space, held by the other program.
    EXPECT_TRUE(delegate.holdsShortcutCombination(kSpace, KeyModifiers::kOption)) << "the engine listens on Alt+Space";
    LogTail log;
    saveShortcut(KeyModifiers::kCommand);
    ASSERT_TRUE(waitUntil([&] { return !panel.conflictMessage().isEmpty(); }, 5000))
        << log.messages().join('\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Super+Space is already taken by another application")));
    EXPECT_TRUE(panel.conflictMessage().contains(QStringLiteral("Super+Space"))) << panel.conflictMessage().toStdString();
    EXPECT_TRUE(panel.conflictMessage().endsWith(QStringLiteral("shortcut won't work"))) << panel.conflictMessage().toStdString();
    // Not "Ready" while the shortcut cannot reach the engine: the tooltip says why.
    EXPECT_EQ(bar->statusItem().toolTip(), QStringLiteral("Orvane - ") + panel.readinessText());
    EXPECT_TRUE(panel.readinessText().contains(QStringLiteral("Super+Space"))) << panel.readinessText().toStdString();
    EXPECT_TRUE(panel.readinessText().endsWith(QStringLiteral("shortcut won't work"))) << panel.readinessText().toStdString();
    EXPECT_EQ(panel.hotkeyDescription(), QStringLiteral("Super+Space"));
    EXPECT_EQ(delegate.activeHotkeyModifiers, KeyModifiers::kCommand);
    shoot(QStringLiteral("tray-panel-saved-shortcut-taken"));

    // A free one clears the banner; the tooltip names it.
    saveShortcut(KeyModifiers::kControl | KeyModifiers::kOption);
    ASSERT_TRUE(waitUntil([&] { return panel.conflictMessage().isEmpty(); }, 5000)) << panel.conflictMessage().toStdString();
    EXPECT_EQ(bar->statusItem().toolTip(), QStringLiteral("Orvane - Ready (Ctrl+Alt+Space)"));
    EXPECT_EQ(panel.hotkeyDescription(), QStringLiteral("Ctrl+Alt+Space"));
    shoot(QStringLiteral("tray-panel-saved-shortcut-free"));

    delegate.applicationWillTerminate();
    other.ungrabKey(XK_space, X11TestClient::kSuper);
}

} // namespace
