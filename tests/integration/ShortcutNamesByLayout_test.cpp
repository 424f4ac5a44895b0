// The engine names the shortcut's character key as the active keyboard layout
// prints it, in every place the user reads it (the tray panel and tooltip, the
// Settings field, About), follows a switch of layout while it runs, and
// pressing the key that carries the shown name triggers the shortcut. All on
// the test's own X display (openbox), whose layout setxkbmap changes.

#include "Core/Shortcut/HotkeyManager.h"
#include "Core/Shortcut/ShortcutConflictDetector.h"
#include "Shared/KeyLabels.h"
#include "Shared/KeyModifiers.h"
#include "UI/About/AboutViewModel.h"
#include "UI/Settings/HotkeyRecorderViewModel.h"
#include "UI/StatusBar/PopoverPanel.h"
#include "UI/StatusBar/PopoverViewModel.h"
#include "UI/StatusBar/TrayStatusBarController.h"
#include "platform/KeyboardLayoutFollower.h"
#include "platform/StatusItem.h"
#include "support/fake/FakeShortcutProbe.h"
#include "support/fake/FixedAccessibilityTrust.h"
#include "support/KeyboardLayouts.h"
#include "support/fake/ManualScheduler.h"
#include "support/QmlScene.h"
#include "support/StatusBarStage.h"
#include "support/WaitUntil.h"
#include "support/WindowManagerDisplay.h"
#include "support/XFocusWindow.h"
#include "support/XKeyInjector.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace std::chrono_literals;

namespace {

// The texts a window draws that hold the shortcut's modifiers.
QStringList shortcutTexts(QQuickItem* item)
{
    // Searches depth-first from the given item, collecting the text of each visible item whose
    // text contains the "Ctrl+Shift+" prefix. Children are always searched, even under a hidden
    // parent; only each item's own visibility decides whether its text is kept. Items with no text
    // property give an empty string and never match.
    QStringList found;
    const QString text = item->property("text").toString();
    if (item->isVisible() && text.contains(QStringLiteral("Ctrl+Shift+")))
        found << text;
    for (QQuickItem* child : item->childItems())
        found << shortcutTexts(child);
    return found;
}

// The one modifier mask every case here saves, so each name that is checked starts with
// "Ctrl+Shift+".
constexpr quint64 kCtrlShift = KeyModifiers::kControl | KeyModifiers::kShift;
// X keycodes held down through the chords the injector sends in the press test.
constexpr int xControlL = 37, xShiftL = 50;

// Only triggers are counted; releases and cancel requests are ignored, so the press test checks
// just that the count stays 0 and then reaches 1.
struct CountingDelegate : HotkeyManagerDelegate {
    int triggers = 0;
    void hotkeyManagerDidTrigger(HotkeyManager&) override { ++triggers; }
    void hotkeyManagerDidRelease(HotkeyManager&) override {}
    void hotkeyManagerDidRequestCancel(HotkeyManager&) override {}
};

class ShortcutNamesByLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(desktop.isOpen());
        // The shared scheduler is set before the stage is made, so the stage's objects see the
        // manual clock that panelText advances.
        Scheduler::setShared(&clock);
        // Each test starts from the us layout, whatever a previous test left behind.
        ASSERT_TRUE(KeyboardLayouts::switchTo("us", QStringLiteral("Z"))) << "setxkbmap (x11-xkb-utils) is needed";
        stage = std::make_unique<StatusBarStage>(scene.engine());
    }
    void TearDown() override
    {
        // Undone in reverse order: the stage goes first, while the shared scheduler it was built
        // with is still set, and the scheduler is cleared last.
        stage.reset();
        KeyboardLayouts::switchTo("us", QStringLiteral("Z"));
        Scheduler::setShared(nullptr);
    }

    TrayStatusBarController& controller() { return stage->controller(); }
    // Opens the panel, reads its description and closes it again, so the panel is left closed for
    // the next case.
    QString panelText()
    {
        clock.advance(1s); // past the guard against reopening on the closing click
        controller().togglePopover();
        const QString text = controller().popoverViewModel().hotkeyDescription();
        controller().togglePopover(); // open: closes it
        return text;
    }
    QString tooltip()
    {
        // Setting the idle state first makes the tooltip the "Ready (...)" form the tests compare
        // against.
        controller().updateState(RecordingState::idle);
        return controller().statusItem().toolTip();
    }

    WindowManagerDisplay desktop;
    KeyboardLayoutFollower follower;
    ManualScheduler clock;
    QmlScene scene;
    std::unique_ptr<StatusBarStage> stage;
    std::shared_ptr<FakeShortcutProbe> probe = std::make_shared<FakeShortcutProbe>();
    // Every HotkeyRecorderViewModel here is built over this detector: a fake probe and a check
    // that always answers false.
    ShortcutConflictDetector detector{probe, [](const QString&) { return false; }};
};

TEST_F(ShortcutNamesByLayoutTest, EveryPlaceNamesTheKeyAsTheLayoutPrintsIt)
{
    // Starts empty, so the first case always switches layout; after that, a switch happens only
    // when a case's layout differs from the one before it.
    QString layout;
    for (const auto& c : KeyboardLayouts::kCases) {
        const QString key = QString::fromUtf8(c.label);
        SCOPED_TRACE(std::string(c.layout) + " key " + std::to_string(c.keyCode));
        if (layout != QLatin1String(c.layout)) {
            layout = QString::fromLatin1(c.layout);
            ASSERT_TRUE(KeyboardLayouts::switchTo(c.layout, KeyboardLayouts::zPlace(c.layout)));
        }
        // The settings are saved before each read; the Settings and About view models below are
        // built fresh for each case from these values.
        stage->stores.settings.setHotkeyKeyCode(c.keyCode);
        stage->stores.settings.setHotkeyModifiers(kCtrlShift);
        const QString shown = QStringLiteral("Ctrl+Shift+") + key;
        EXPECT_EQ(panelText(), shown) << "panel";
        EXPECT_EQ(tooltip(), QStringLiteral("Orvane - Ready (") + shown + QStringLiteral(")")) << "tooltip";
        EXPECT_EQ(HotkeyRecorderViewModel(c.keyCode, kCtrlShift, detector).displayText(), shown) << "Settings";
        EXPECT_EQ(AboutViewModel(stage->stores.settings, {}, QUrl()).hotkeyText(), shown) << "About";
        // Named keys keep their names under every layout.
        EXPECT_EQ(HotkeyRecorderViewModel(49, KeyModifiers::kOption, detector).displayText(), QStringLiteral("Alt+Space"));
        EXPECT_EQ(KeyCodeTable::keyName(61), QStringLiteral("Right Alt"));
        EXPECT_EQ(KeyCodeTable::keyName(96), QStringLiteral("F5"));
    }
}

TEST_F(ShortcutNamesByLayoutTest, ASwitchOfLayoutWhileRunningRenamesTheShownShortcut)
{
    // Key code 6 is checked under three layouts: us shows Z, de shows Y and fr shows W.
    stage->stores.settings.setHotkeyKeyCode(6);
    stage->stores.settings.setHotkeyModifiers(kCtrlShift);
    AboutViewModel about(stage->stores.settings, {}, QUrl());
    HotkeyRecorderViewModel field(6, kCtrlShift, detector);
    // Spies count at least one signal, not exactly one, since a single layout switch may emit more
    // than once.
    QSignalSpy aboutSpy(&about, &AboutViewModel::hotkeyTextChanged);
    QSignalSpy fieldSpy(&field, &HotkeyRecorderViewModel::changed);
    EXPECT_EQ(tooltip(), QStringLiteral("Orvane - Ready (Ctrl+Shift+Z)"));
    controller().togglePopover();
    ASSERT_TRUE(controller().panel().isVisible());
    EXPECT_EQ(controller().popoverViewModel().hotkeyDescription(), QStringLiteral("Ctrl+Shift+Z"));
    QmlScene::saveShot(QmlScene::grab(controller().panel().window()), QStringLiteral("shortcut-names-panel-us"));

    // Switched while the panel is open: nothing else tells the engine.
    ASSERT_TRUE(KeyboardLayouts::switchTo("de", QStringLiteral("Y")));
    // The new name arrives only after the switch is noticed, so the panel is polled. The tooltip,
    // About and the field are then read directly, because the same change is expected to have
    // reached them.
    EXPECT_TRUE(waitUntil([&] { return controller().popoverViewModel().hotkeyDescription() == QStringLiteral("Ctrl+Shift+Y"); }));
    EXPECT_EQ(controller().statusItem().toolTip(), QStringLiteral("Orvane - Ready (Ctrl+Shift+Y)"));
    EXPECT_EQ(about.hotkeyText(), QStringLiteral("Ctrl+Shift+Y"));
    EXPECT_GE(aboutSpy.count(), 1);
    EXPECT_EQ(field.displayText(), QStringLiteral("Ctrl+Shift+Y"));
    EXPECT_GE(fieldSpy.count(), 1);
    // Gives the drawn panel time to catch up with its view model before the shot.
    QTest::qWait(200);
    QmlScene::saveShot(QmlScene::grab(controller().panel().window()), QStringLiteral("shortcut-names-panel-de"));

    ASSERT_TRUE(KeyboardLayouts::switchTo("fr", QStringLiteral("W")));
    EXPECT_TRUE(waitUntil([&] { return controller().statusItem().toolTip() == QStringLiteral("Orvane - Ready (Ctrl+Shift+W)"); }));
    EXPECT_EQ(controller().popoverViewModel().hotkeyDescription(), QStringLiteral("Ctrl+Shift+W"));
    QTest::qWait(200);
    QmlScene::saveShot(QmlScene::grab(controller().panel().window()), QStringLiteral("shortcut-names-panel-fr"));
    // This call closes the panel, because it is open at this point.
    controller().togglePopover(); // open: closes it

    // The About window, made once and kept, names it anew too.
    controller().popoverViewModel().showAbout();
    QQuickWindow* aboutWindow = controller().aboutWindow();
    ASSERT_NE(aboutWindow, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(aboutWindow));
    // Searches the drawn About texts rather than a view model. On failure, every matching text
    // found is listed.
    EXPECT_TRUE(waitUntil([&] { return shortcutTexts(aboutWindow->contentItem()).join(' ').contains(QStringLiteral("Ctrl+Shift+W")); }))
        << shortcutTexts(aboutWindow->contentItem()).join(QStringLiteral(" | ")).toStdString();
    QmlScene::saveShot(QmlScene::grab(aboutWindow), QStringLiteral("shortcut-names-about-fr"));
    // Switching with the same About window still open checks that a window already on screen
    // renames the shortcut, not only one made after the switch.
    ASSERT_TRUE(KeyboardLayouts::switchTo("de", QStringLiteral("Y")));
    EXPECT_TRUE(waitUntil([&] { return shortcutTexts(aboutWindow->contentItem()).join(' ').contains(QStringLiteral("Ctrl+Shift+Y")); }))
        << shortcutTexts(aboutWindow->contentItem()).join(QStringLiteral(" | ")).toStdString();
    QTest::qWait(200);
    QmlScene::saveShot(QmlScene::grab(aboutWindow), QStringLiteral("shortcut-names-about-de"));
    aboutWindow->close();
}

// The shortcut shown as Ctrl+Shift+Y under de is pressed with the key that prints
// Y there (the US Z place); the key that prints Z does nothing.
TEST_F(ShortcutNamesByLayoutTest, PressingTheShownKeyUnderGermanTriggersTheShortcut)
{
    // The layout is switched before the manager starts, so its grab is made under de.
    ASSERT_TRUE(KeyboardLayouts::switchTo("de", QStringLiteral("Y")));
    const QByteArray display = qgetenv("DISPLAY");
    XFocusWindow window{display};
    XKeyInjector keys{display};
    ASSERT_TRUE(window.isReady());
    ASSERT_TRUE(keys.isOpen());
    FixedAccessibilityTrust trust;
    CountingDelegate delegate;
    // Grabs key code 6 with Ctrl+Shift on the test display through the X11 key grabber.
    HotkeyManager manager{6, kCtrlShift, trust, [&] { return GlobalKeyGrabber::createX11(display); }};
    manager.delegate = &delegate;
    ASSERT_TRUE(manager.start());
    EXPECT_EQ(HotkeyRecorderViewModel::displayString(manager.keyCode(), manager.modifierFlags()), QStringLiteral("Ctrl+Shift+Y"));

    // A connection of its own: one opened before the switch keeps the old key map.
    Display* fresh = XOpenDisplay(display.constData());
    ASSERT_NE(fresh, nullptr);
    // Both keycodes are read after the switch, so they are the keys that print y and z under de.
    const int printsY = XKeysymToKeycode(fresh, XK_y);
    const int printsZ = XKeysymToKeycode(fresh, XK_z);
    XCloseDisplay(fresh);
    // Maps the key that prints Y back to key code 6, which is the key the manager was started
    // with.
    ASSERT_EQ(KeyCodeTable::macKeyCode(quint8(printsY)), std::optional<quint16>(6)) << "Y at the US Z place";
    keys.chord({xControlL, xShiftL}, printsZ);
    // The window receiving this plain tap shows that the earlier chord has been processed. The
    // further 100 ms wait lets any late trigger arrive before the count is checked.
    keys.tap(printsY); // unmodified: reaches the window, and marks the end of what went before
    ASSERT_TRUE(waitUntil([&] { return window.received(printsY); }));
    QTest::qWait(100);
    EXPECT_EQ(delegate.triggers, 0) << "the key printed Z triggered it";
    keys.chord({xControlL, xShiftL}, printsY);
    // The key printing Y must trigger exactly once.
    EXPECT_TRUE(waitUntil([&] { return delegate.triggers == 1; })) << "the key printed Y did not trigger it";
}

} // namespace
