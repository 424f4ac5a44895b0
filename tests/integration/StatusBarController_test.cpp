// The status bar's panel, popover actions and windows on the test display,
// over a real history and settings store in a temporary folder. The panel and
// windows take the keyboard focus (requestActivate) of the shared display.

#include "Helpers/Updates/Updater.h"
#include "Helpers/Telemetry/OrvaneAnalytics.h"
#include "UI/StatusBar/PopoverPanel.h"
#include "UI/StatusBar/PopoverViewModel.h"
#include "UI/StatusBar/TrayStatusBarController.h"
#include "support/fake/FakeAccessibilityTrust.h"
#include "support/fake/FakeMicrophone.h"
#include "support/LogTail.h"
#include "support/fake/ManualScheduler.h"
#include "support/fake/RecordingSettingsPanes.h"
#include "support/StatusBarStage.h"
#include "support/WaitUntil.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using Status = HistoryEntry::Status;

namespace {
// Keeps only each event's name, in the order logged, so a test can compare the exact sequence of
// analytics events the controller sends.
class RecordingSink : public AnalyticsSink {
public:
    QStringList events;
    void logEvent(const QString& name, const QVariantMap&) override { events << name; }
};

// Each test gets its own fakes, a fresh temporary views folder, a QML engine and a stage that
// builds the controller over a real history and settings store.
class StatusBarControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A bare QCoreApplication cannot create windows, so the whole test is skipped rather than
        // failed.
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            GTEST_SKIP() << "needs a display";
        // The shared hooks are installed before the stage is built, so anything the stage creates
        // already finds the fakes.
        Scheduler::setShared(&clock);
        AccessibilityTrust::setShared(&trust);
        MicrophoneAuthorization::setShared(&microphone);
        SettingsPanes::setShared(&panes);
        OrvaneAnalytics::setSink(sink);
        // The popover grows by 100 px while a conflict is shown.
        const QUrl popover = writeView(QStringLiteral("Popover.qml"),
                                       "width: 340; height: 300 + (viewModel && viewModel.conflictMessage ? 100 : 0)");
        // The second view gets no extra body: a plain gray window.
        stage = std::make_unique<StatusBarStage>(qml, popover, writeView(QStringLiteral("Window.qml"), ""));
        controller = &stage->controller();
    }
    void TearDown() override
    {
        // The stage, and with it the controller, goes first while the fakes are still installed;
        // the hooks are then cleared in the reverse order of SetUp.
        stage.reset();
        OrvaneAnalytics::setSink(nullptr);
        SettingsPanes::setShared(nullptr);
        MicrophoneAuthorization::setShared(nullptr);
        AccessibilityTrust::setShared(nullptr);
        Scheduler::setShared(nullptr);
    }

    // Writes a gray QML Window with a viewModel property plus the given body into the temporary
    // folder and returns its file URL.
    QUrl writeView(const QString& name, const QByteArray& body)
    {
        QFile file(views.path() + QLatin1Char('/') + name);
        file.open(QIODevice::WriteOnly);
        file.write("import QtQuick\nWindow { property QtObject viewModel; color: 'gray'; " + body + " }\n");
        return QUrl::fromLocalFile(file.fileName());
    }
    PopoverViewModel& vm() { return controller->popoverViewModel(); }
    bool panelShown() { return controller->panel().isVisible(); }
    // Toggles only when hidden, because toggling a shown panel would close it. The ASSERT inside a
    // void helper returns only from the helper, not from the calling test.
    void openPanel()
    {
        if (!panelShown())
            controller->togglePopover();
        ASSERT_TRUE(panelShown());
    }

    ManualScheduler clock;
    FakeAccessibilityTrust trust;
    FakeMicrophone microphone;
    RecordingSettingsPanes panes;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    QTemporaryDir views;
    QQmlEngine qml;
    std::unique_ptr<StatusBarStage> stage;
    TrayStatusBarController* controller = nullptr;
    // Shorthands for the stage's parts.
    TempHistory& stores() { return stage->stores; }
};
} // namespace

// Fills every source the popover's snapshot reads, opens the panel, then changes those sources
// while it is closed and opens it again.
TEST_F(StatusBarControllerTest, EachOpeningTakesAFreshSnapshot)
{
    // Seven entries e0 to e6 are added; the snapshot is expected to hold five, newest first, so e6
    // leads.
    for (int i = 0; i < 7; ++i)
        stores().add(QStringLiteral("e%1").arg(i), QStringLiteral("words %1").arg(i));
    stores().settings.setHotkeyKeyCode(49);
    stores().settings.setHotkeyModifiers(0x80000);
    stores().settings.setMicrophoneError(true);
    stores().settings.setAudioInputDeviceUID(QStringLiteral("usb-1"));
    stage->usage.addWords(1234);
    trust.trusted = false;
    microphone.status = MicrophoneAuthorization::Status::denied;
    // The conflict is set while the panel is closed, so the first snapshot must pick up a warning
    // recorded earlier.
    controller->showConflictWarning(ShortcutConflict{QStringLiteral("Alt+Space"), ShortcutConflict::kHeldElsewhere,
                                                     ConflictSeverity::blocked, {}});

    controller->togglePopover();
    ASSERT_TRUE(panelShown());
    EXPECT_EQ(vm().recentEntries().size(), 5);
    EXPECT_EQ(vm().recentEntries().first().id, QStringLiteral("e6"));
    EXPECT_EQ(vm().hotkeyDescription(), QStringLiteral("Alt+Space"));
    EXPECT_TRUE(vm().showMicWarning());
    EXPECT_TRUE(vm().accessibilityMissing());
    EXPECT_TRUE(vm().microphoneMissing());
    EXPECT_EQ(vm().audioDevices().first().name, QStringLiteral("System Default (Built-in Audio)"));
    // Index 0 is the system-default entry, so the chosen usb-1 device is expected one place after
    // it.
    EXPECT_EQ(vm().selectedDeviceIndex(), 1);
    EXPECT_EQ(vm().usageTimeSaved(), QStringLiteral("22 min"));
    EXPECT_FALSE(vm().conflictMessage().isEmpty());
    // A single opening logs exactly one menu_opened event.
    EXPECT_EQ(sink->events, QStringList{"menu_opened"});

    // Closed, changed behind its back, opened again: the snapshot follows; the conflict stays.
    controller->togglePopover();
    ASSERT_FALSE(panelShown());
    // With e6 gone, e5 becomes the newest entry.
    stores().history->deleteEntry(QStringLiteral("e6"));
    trust.trusted = true;
    microphone.status = MicrophoneAuthorization::Status::authorized;
    stores().settings.setMicrophoneError(false);
    // Without a default device name, the first entry reads plain "System Default" instead of
    // naming the device in parentheses.
    stage->devices.defaultName.reset();
    controller->togglePopover();
    EXPECT_EQ(vm().recentEntries().first().id, QStringLiteral("e5"));
    EXPECT_FALSE(vm().showMicWarning());
    EXPECT_FALSE(vm().accessibilityMissing());
    EXPECT_FALSE(vm().microphoneMissing());
    EXPECT_EQ(vm().audioDevices().first().name, QStringLiteral("System Default"));
    EXPECT_FALSE(vm().conflictMessage().isEmpty());
    // The second opening adds a second event: every opening counts, not only the first.
    EXPECT_EQ(sink->events, (QStringList{"menu_opened", "menu_opened"}));
}

// An idle status bar holds no window for its panel: the first opening builds
// it, shows the snapshot of that moment and gives it the keyboard.
TEST_F(StatusBarControllerTest, ThePanelIsBuiltAtItsFirstOpeningNotBefore)
{
    // Counts Qt Quick windows among all the application's windows; each bool match adds 1.
    const auto quickWindows = [] {
        int count = 0;
        for (QWindow* window : QGuiApplication::allWindows())
            count += qobject_cast<QQuickWindow*>(window) != nullptr;
        return count;
    };
    // Queued start-up work runs first, so a window it might build would be counted before the zero
    // is checked.
    QCoreApplication::processEvents(); // what start-up leaves queued has run
    EXPECT_EQ(quickWindows(), 0);

    stores().add(QStringLiteral("e1"), QStringLiteral("words"));
    controller->togglePopover();
    ASSERT_TRUE(panelShown());
    EXPECT_EQ(quickWindows(), 1);
    ASSERT_EQ(vm().recentEntries().size(), 1);
    EXPECT_EQ(vm().recentEntries().first().id, QStringLiteral("e1"));
    // Activation comes from the window system asynchronously, so the test polls for it.
    EXPECT_TRUE(waitUntil([&] { return controller->panel().window()->isActive(); }));
}

TEST_F(StatusBarControllerTest, PopoverActionsReachTheirEffects)
{
    // a1 carries a recording file and n1 has none, which is what the two retry cases rely on.
    const HistoryEntry withAudio = stores().add(QStringLiteral("a1"), QStringLiteral("(Transcription failed)"), Status::failed, true);
    const HistoryEntry noAudio = stores().add(QStringLiteral("n1"), QStringLiteral("copy me"));
    // The updater is built with an empty string; the "updates" case expects it to log that this
    // build has no releases page.
    Updater updater{QString()};

    // Each case holds a name for failure messages, the action, whether it must close the panel,
    // the stage calls it must record in order, and a log line it must produce (empty for none).
    const struct {
        const char* name;
        std::function<void()> act;
        bool closesPanel;
        QStringList calls;
        QString logLine;
    } cases[] = {
        {"start", [&] { vm().startRecording(); }, true, {"start"}, {}},
        {"stop", [&] { vm().stopRecording(); }, true, {"stop"}, {}},
        {"settings", [&] { vm().openSettings(); }, true, {"settings window"}, {}},
        {"updates without updater", [&] { vm().checkUpdates(); }, true, {}, {}},
        {"updates", [&] { controller->setUpdaterController(&updater); vm().checkUpdates(); }, true, {},
         "Updater: no releases page in this build"},
        {"quit", [&] { vm().quit(); }, false, {"terminate"}, {}},
        {"restart", [&] { vm().restart(); }, false, {"relaunch", "terminate"}, {}},
        {"copy", [&] { vm().copyEntry(noAudio.id); }, false, {}, {}},
        {"retry", [&] { vm().retryEntry(withAudio.id); }, true, {"retry " + *withAudio.audioFile + " a1"}, {}},
        {"retry without recording", [&] { vm().retryEntry(noAudio.id); }, true, {}, {}},
        {"microphone", [&] { vm().chooseMicrophone(QStringLiteral("usb-1")); }, false, {"settingsChanged"}, {}},
    };
    // Each case starts from an open panel, an empty call list and a fresh log tail, so only that
    // action's effects are checked. The panel is reopened because many cases close it.
    for (const auto& c : cases) {
        openPanel();
        stage->calls.clear();
        LogTail log;
        c.act();
        EXPECT_EQ(panelShown(), !c.closesPanel) << c.name;
        EXPECT_EQ(stage->calls, c.calls) << c.name;
        if (!c.logLine.isEmpty()) {
            EXPECT_TRUE(log.messages().contains(c.logLine)) << c.name;
        }
    }
    // The copy case is checked after the loop: the clipboard must hold n1's text.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("copy me"));

    // Permission fixes leave the panel open; a desktop without settings tools says so.
    openPanel();
    // Expected: one trust prompt, then the accessibility pane and the sound pane, in that order.
    vm().fixAccessibility();
    vm().fixMicrophone();
    EXPECT_TRUE(panelShown());
    EXPECT_EQ(trust.prompts, 1);
    EXPECT_EQ(panes.opened, (QStringList{"accessibility", "sound"}));
    // With no settings tools, each fix sets settingsMissing to its own message and logs it; the
    // later fix replaces the earlier message.
    panes.available = false;
    LogTail log;
    const QString noSound = QStringLiteral("No sound settings program found \u2014 install pavucontrol");
    const QString noAccessibility =
        QStringLiteral("No accessibility settings program found \u2014 install gnome-control-center");
    vm().fixMicrophone();
    EXPECT_EQ(vm().settingsMissing(), noSound);
    vm().fixAccessibility();
    EXPECT_EQ(vm().settingsMissing(), noAccessibility);
    EXPECT_TRUE(log.messages().contains(noSound));
    EXPECT_TRUE(log.messages().contains(noAccessibility));
    // Said once: the next opening starts without it.
    controller->togglePopover();
    openPanel();
    EXPECT_EQ(vm().settingsMissing(), QString());
}

TEST_F(StatusBarControllerTest, SettingsOpensThroughTheSettingsWindowsHookAndItsSaveReloads)
{
    // The old stage is dropped before the new one is made, so two controllers never exist at once.
    stage.reset();
    stage = std::make_unique<StatusBarStage>(qml, writeView(QStringLiteral("Popover.qml"), "width: 340; height: 300"),
                                             QUrl(), true);
    controller = &stage->controller();
    // Both ways must close the panel; only the banner's way opens Settings at the shortcut.
    for (const char* way : {"footer", "conflict banner"}) {
        openPanel();
        stage->calls.clear();
        if (QByteArray(way) == "footer")
            vm().openSettings();
        else
            vm().fixConflictInSettings();
        EXPECT_FALSE(panelShown()) << way;
        // The banner's button opens Settings on the shortcut the banner is about.
        EXPECT_EQ(stage->calls, QStringList{QByteArray(way) == "footer" ? "settings window" : "settings window at the shortcut"})
            << way;
    }
    ASSERT_TRUE(stage->settingsSave);
    stage->settingsSave();
    // The calls were not cleared after the loop, so the banner iteration's call comes first and
    // the save adds settingsChanged after it.
    EXPECT_EQ(stage->calls, (QStringList{"settings window at the shortcut", "settingsChanged"}));
    // A save from a window that outlives the status bar reaches nothing.
    const StatusBarController::Action save = stage->settingsSave;
    stage->destroyController();
    stage->calls.clear();
    save();
    EXPECT_TRUE(stage->calls.isEmpty());
}

// Opens History and About through the popover and checks their titles, sizes and reuse.
TEST_F(StatusBarControllerTest, HistoryIsReusedWhileVisibleAndAboutIsMadeOnce)
{
    openPanel();
    vm().showHistory();
    EXPECT_FALSE(panelShown());
    QQuickWindow* history = controller->historyWindow();
    ASSERT_TRUE(history);
    ASSERT_TRUE(waitUntil([&] { return history->isExposed(); }));
    EXPECT_EQ(history->title(), QStringLiteral("History"));
    EXPECT_EQ(history->size(), QSize(560, 400));

    openPanel();
    vm().showHistory();
    // A second request while the window is visible must return the same window.
    EXPECT_EQ(controller->historyWindow(), history) << "the visible window comes to the front";
    // After the window is closed, a request must still produce a visible History window; whether
    // it is the same object is not checked.
    history->close();
    openPanel();
    vm().showHistory();
    EXPECT_NE(controller->historyWindow(), nullptr);
    EXPECT_TRUE(controller->historyWindow()->isVisible());

    openPanel();
    vm().showAbout();
    QQuickWindow* about = controller->aboutWindow();
    ASSERT_TRUE(about);
    EXPECT_EQ(about->title(), QStringLiteral("About Orvane"));
    EXPECT_EQ(about->size(), QSize(320, 380));
    // Equal minimum and maximum sizes leave nothing to resize.
    EXPECT_EQ(about->minimumSize(), about->maximumSize()) << "not resizable";
    about->close();
    openPanel();
    vm().showAbout();
    // About is reused even after it has been closed.
    EXPECT_EQ(controller->aboutWindow(), about);
    EXPECT_TRUE(about->isVisible());
}

TEST_F(StatusBarControllerTest, APanelThatGrowsStaysOnTheScreen)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect available = screen->availableGeometry();
    // Opened from a pointer at the bottom: the panel sits above it.
    QCursor::setPos(screen, available.center().x(), available.bottom() - 2);
    ASSERT_TRUE(waitUntil([&] { return QCursor::pos(screen).y() == available.bottom() - 2; }));
    openPanel();
    QQuickWindow& panel = *controller->panel().window();
    EXPECT_EQ(panel.height(), 300);
    // The panel keeps at least a 4 px margin: with an available bottom of 1079, its bottom must be
    // 1075 or less.
    EXPECT_LE(panel.geometry().bottom(), available.bottom() - 4);

    // A conflict banner appears while it is open.
    controller->showConflictWarning(ShortcutConflict{QStringLiteral("Alt+Space"), ShortcutConflict::kHeldElsewhere,
                                                     ConflictSeverity::likely, {}});
    // Per the popover's QML body, a conflict adds 100 px, so the height goes from 300 to 400.
    ASSERT_TRUE(waitUntil([&] { return panel.height() == 400; }));
    // The X server confirms the move after the resize.
    EXPECT_TRUE(waitUntil([&] { return panel.geometry().bottom() == available.bottom() - 4; }))
        << panel.geometry().bottom();
    EXPECT_TRUE(available.contains(panel.geometry()));
    const int top = panel.y();
    // Shrinking leaves it in place.
    controller->showConflictWarning(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return panel.height() == 300; }));
    EXPECT_EQ(panel.y(), top);
}
