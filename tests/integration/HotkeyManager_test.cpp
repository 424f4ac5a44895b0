// The shortcut against a real X server: keys injected through XTest, a focused
// window standing in for the application in front.

#include "App/PermissionMonitor.h"
#include "Core/Shortcut/HotkeyManager.h"
#include "Helpers/Base/DebugLog.h"
#include "Core/Shortcut/ShortcutConflictDetector.h"
#include "Helpers/Settings/AppSettings.h"
#include "Shared/KeyModifiers.h"
#include "platform/AccessibilityTrust.h"
#include "platform/KeyboardLayout.h"
#include "support/fake/FixedAccessibilityTrust.h"
#include "support/SilentMenuBar.h"
#include "support/WaitUntil.h"
#include "support/XFocusWindow.h"
#include "support/XKeyInjector.h"
#include "support/XvfbServer.h"

#include <QFile>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
// After Qt: Xlib defines names Qt uses.
#include "platform/x11/X11ErrorTrap.h"

namespace {

// X keycodes of the server's evdev keyboard.
constexpr int xEscape = 9, xA = 38, xZ = 52, xS = 39, xControlL = 37, xF = 41, xShiftL = 50, xAltL = 64, xSpace = 65,
              xCapsLock = 66, xF5 = 71, xAltR = 108;
constexpr quint16 kF5 = 96;

struct CountingDelegate : HotkeyManagerDelegate {
    int triggers = 0, releases = 0, cancels = 0;
    void hotkeyManagerDidTrigger(HotkeyManager&) override { ++triggers; }
    void hotkeyManagerDidRelease(HotkeyManager&) override { ++releases; }
    void hotkeyManagerDidRequestCancel(HotkeyManager&) override { ++cancels; }
};

// Trust as the desktop would answer it for the test's own display.
QString logText()
{
    QFile f(DebugLog::shared().logPath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class HotkeyManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!server.isRunning())
            GTEST_SKIP() << "Xvfb is not available";
        ASSERT_TRUE(window.isReady());
        ASSERT_TRUE(keys.isOpen());
        manager.delegate = &delegate;
    }
    // Everything injected before has been handled: the server delivers in
    // order, so once a later unrelated key reached the window, the manager's
    // events are in its socket. Reading them and running the calls they post
    // takes event-loop passes, not time: a wall-clock wait alone can be spent
    // descheduled on a loaded machine, so count passes as well.
    void settle()
    {
        keys.tap(xZ);
        ASSERT_TRUE(waitUntil([&] { return window.received(xZ); }));
        QDeadlineTimer spin(50);
        for (int pass = 0; pass < 10 || !spin.hasExpired(); ++pass) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QCoreApplication::sendPostedEvents();
            QThread::msleep(1);
        }
    }

    // The manager lets a grab go without waiting for the server, so a key
    // injected at once on another connection may still meet it: wait until
    // the key can be grabbed from here, as only a free key can.
    bool grabbedElsewhere(int code, unsigned mods)
    {
        Display* d = keys.display();
        X11ErrorTrap trap(d);
        XGrabKey(d, code, mods, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
        if (trap.sync() != Success)
            return true;
        XUngrabKey(d, code, mods, DefaultRootWindow(d));
        XSync(d, False);
        return false;
    }

    XvfbServer server;
    FixedAccessibilityTrust trust;
    XFocusWindow window{server.display()};
    XKeyInjector keys{server.display()};
    CountingDelegate delegate;
    HotkeyManager manager{49, KeyModifiers::kOption, trust,
                          [this] { return GlobalKeyGrabber::createX11(server.display()); }};
};

TEST_F(HotkeyManagerTest, ShortcutIsSwallowedAndOtherKeysPass)
{
    ASSERT_TRUE(manager.start());
    EXPECT_TRUE(manager.isEnabled());

    keys.chord({xAltL}, xSpace);
    settle();
    EXPECT_EQ(delegate.triggers, 1);
    EXPECT_FALSE(window.received(xSpace));
    EXPECT_TRUE(window.received(xAltL)); // the modifier itself is not taken

    window.clear();
    keys.tap(xA);
    keys.tap(xSpace);
    keys.chord({xShiftL, xAltL}, xSpace); // an extra modifier is another combination
    keys.chord({xShiftL}, xS);
    settle();
    EXPECT_EQ(delegate.triggers, 1);
    EXPECT_TRUE(window.received(xA));
    EXPECT_TRUE(window.received(xSpace));
    EXPECT_TRUE(window.received(xS));

    // Typed keys never reach the log; the shortcut does.
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("*** HOTKEY TRIGGERED! ***")));
    EXPECT_FALSE(log.contains(QStringLiteral("key=0(A)")));
    EXPECT_FALSE(log.contains(QStringLiteral("key=1(S)")));
    EXPECT_TRUE(log.contains(QStringLiteral("SUCCESS: Listening for hotkey - keyCode: 49 (Space), modifiers: 524288 (Alt+)")));
}

TEST_F(HotkeyManagerTest, CapsLockOnStillMatches)
{
    ASSERT_TRUE(manager.start());
    keys.tap(xCapsLock);
    keys.chord({xAltL}, xSpace);
    settle();
    keys.tap(xCapsLock);
    EXPECT_EQ(delegate.triggers, 1);
    EXPECT_FALSE(window.received(xSpace));
}

TEST_F(HotkeyManagerTest, EscapeIsTakenOnlyWhileRecording)
{
    ASSERT_TRUE(manager.start());
    keys.tap(xEscape);
    settle();
    EXPECT_TRUE(window.received(xEscape));
    EXPECT_EQ(delegate.cancels, 0);

    window.clear();
    manager.setIsRecording(true);
    keys.tap(xEscape);
    keys.chord({xShiftL}, xEscape); // modifiers do not matter
    settle();
    EXPECT_FALSE(window.received(xEscape));
    EXPECT_EQ(delegate.cancels, 2);

    manager.setIsRecording(false);
    keys.tap(xEscape);
    settle();
    EXPECT_TRUE(window.received(xEscape));
    EXPECT_EQ(delegate.cancels, 2);
}

// Another client holding one Escape combination (Alt+Escape) costs only that
// one; once it lets go, the next recording takes it too.
TEST_F(HotkeyManagerTest, EscapeHeldWithOneModifierElsewhereStillCancels)
{
    Display* other = keys.display();
    const Window root = DefaultRootWindow(other);
    XGrabKey(other, xEscape, Mod1Mask, root, False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    ASSERT_TRUE(manager.start());
    manager.setIsRecording(true);
    keys.tap(xEscape);
    keys.chord({xShiftL}, xEscape);
    keys.chord({xAltL}, xEscape); // the other client's
    settle();
    EXPECT_EQ(delegate.cancels, 2);
    EXPECT_FALSE(window.received(xEscape));

    XUngrabKey(other, xEscape, Mod1Mask, root);
    XSync(other, False);
    manager.setIsRecording(false);
    manager.setIsRecording(true);
    keys.chord({xAltL}, xEscape);
    settle();
    EXPECT_EQ(delegate.cancels, 3);
    manager.setIsRecording(false);
}

TEST_F(HotkeyManagerTest, RealHoldOfAPlainKeyGivesOneTriggerAndOneRelease)
{
    manager.setHoldToTalk(true);
    manager.setHoldToTalkKeyCode(kF5);
    ASSERT_TRUE(manager.start());
    keys.press(xF5);
    ASSERT_TRUE(waitUntil([&] { return delegate.triggers == 1; }));
    QTest::qWait(1200); // long enough for the server to auto-repeat
    EXPECT_EQ(delegate.triggers, 1);
    EXPECT_EQ(delegate.releases, 0);
    keys.release(xF5);
    settle();
    EXPECT_EQ(delegate.triggers, 1);
    EXPECT_EQ(delegate.releases, 1);
    EXPECT_FALSE(window.received(xF5));

    keys.chord({xShiftL}, xF5); // Shift + F5 is not the hold key
    settle();
    EXPECT_TRUE(window.received(xF5));
    EXPECT_EQ(delegate.triggers, 1);
}

// Escape while a hold records: the cancel is final, the key's later release
// starts and stops nothing, and only a new press counts again.
TEST_F(HotkeyManagerTest, EscapeDuringAHoldIgnoresTheKeyUntilReleased)
{
    struct Case {
        const char* name;
        quint16 holdKey;
        int xKey;
    };
    for (const Case& c : {Case{"plain key F5", kF5, xF5}, Case{"Right Alt", KeyModifiers::kRightOptionKeyCode, xAltR}}) {
        SCOPED_TRACE(c.name);
        delegate = CountingDelegate();
        manager.setHoldToTalk(true);
        manager.setHoldToTalkKeyCode(c.holdKey);
        ASSERT_TRUE(manager.start());
        keys.press(c.xKey);
        ASSERT_TRUE(waitUntil([&] { return delegate.triggers == 1; }));
        manager.setIsRecording(true); // as the controller does while it records
        keys.tap(xEscape);
        ASSERT_TRUE(waitUntil([&] { return delegate.cancels == 1; }));
        manager.setIsRecording(false);
        QTest::qWait(300); // the key is still held
        keys.release(c.xKey);
        settle();
        EXPECT_EQ(delegate.triggers, 1);
        EXPECT_EQ(delegate.releases, 0);
        EXPECT_FALSE(window.received(xEscape));

        keys.press(c.xKey); // a real new press works again
        ASSERT_TRUE(waitUntil([&] { return delegate.triggers == 2; }));
        keys.release(c.xKey);
        ASSERT_TRUE(waitUntil([&] { return delegate.releases == 1; }));
        manager.stop();
    }
}

// On a layout where Right Alt is AltGr (German here), holding it types "@" or
// "€": with Right Alt as the hold key that never starts, chirps or cancels
// a recording, and the keys still reach the window. The layout is asked at
// each press, so switching back to a US layout makes it a hold key again.
TEST_F(HotkeyManagerTest, AltGrHeldToTypeNeverStartsARecording)
{
    const auto setLayout = [&](const char* layout) {
        return QProcess::execute(QStringLiteral("setxkbmap"),
                                 {QStringLiteral("-display"), QString::fromLatin1(server.display()),
                                  QStringLiteral("-layout"), QString::fromLatin1(layout)});
    };
    ASSERT_EQ(setLayout("de"), 0) << "setxkbmap (x11-xkb-utils) is needed";
    EXPECT_TRUE(KeyboardLayout::rightAltIsAltGr(server.display()));
    manager.setHoldToTalk(true);
    manager.setHoldToTalkKeyCode(KeyModifiers::kRightOptionKeyCode);
    ASSERT_TRUE(manager.start());

    keys.chord({xAltR}, 24); // AltGr+Q types "@"
    keys.press(xAltR);
    QTest::qWait(100);
    keys.release(xAltR); // a short hold would otherwise cancel
    settle();
    EXPECT_EQ(delegate.triggers, 0);
    EXPECT_EQ(delegate.releases, 0);
    EXPECT_EQ(delegate.cancels, 0);
    EXPECT_TRUE(window.received(24));
    EXPECT_TRUE(logText().contains(QStringLiteral("Hold-to-talk key 61 is AltGr on this keyboard layout; ignored")));

    ASSERT_EQ(setLayout("us"), 0);
    EXPECT_FALSE(KeyboardLayout::rightAltIsAltGr(server.display()));
    keys.press(xAltR);
    ASSERT_TRUE(waitUntil([&] { return delegate.triggers == 1; }));
    keys.release(xAltR);
    ASSERT_TRUE(waitUntil([&] { return delegate.releases == 1; }));
}

TEST_F(HotkeyManagerTest, ModifierHoldKeyIsWatchedNotTaken)
{
    manager.setHoldToTalk(true);
    manager.setHoldToTalkKeyCode(KeyModifiers::kRightOptionKeyCode);
    ASSERT_TRUE(manager.start());
    keys.press(xAltR);
    ASSERT_TRUE(waitUntil([&] { return delegate.triggers == 1; }));
    keys.release(xAltR);
    ASSERT_TRUE(waitUntil([&] { return delegate.releases == 1; }));
    settle();
    int presses = 0, releases = 0;
    for (const auto& k : window.keys()) {
        if (k.keycode == xAltR)
            (k.press ? presses : releases)++;
    }
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(releases, 1);

    keys.press(xAltL); // the other Alt key is not the hold key
    keys.release(xAltL);
    settle();
    EXPECT_EQ(delegate.triggers, 1);
}

TEST_F(HotkeyManagerTest, CombinationHeldByAnotherClientFailsStartButKeepsHoldKeyAndEscape)
{
    Display* other = keys.display();
    const Window root = DefaultRootWindow(other);
    XGrabKey(other, xSpace, Mod1Mask, root, False, GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    manager.setHoldToTalk(true);
    manager.setHoldToTalkKeyCode(kF5);
    EXPECT_FALSE(manager.start());
    EXPECT_TRUE(manager.isEnabled());
    EXPECT_TRUE(logText().contains(QStringLiteral("ERROR: Alt+Space is already taken by another application")));
    keys.tap(xF5);
    manager.setIsRecording(true);
    keys.tap(xEscape);
    settle();
    EXPECT_EQ(delegate.triggers, 1);
    EXPECT_EQ(delegate.releases, 1);
    EXPECT_EQ(delegate.cancels, 1);
    manager.setIsRecording(false);
    manager.setHoldToTalk(false);

    XUngrabKey(other, xSpace, Mod1Mask, root);
    XSync(other, False);
    EXPECT_TRUE(manager.start());
}

TEST_F(HotkeyManagerTest, RecorderSuppressionLetsEveryKeyThrough)
{
    ASSERT_TRUE(manager.start());
    manager.setSuppressForRecorder(true);
    ASSERT_TRUE(waitUntil([&] { return !grabbedElsewhere(xSpace, Mod1Mask); }));
    keys.chord({xAltL}, xSpace);
    settle();
    EXPECT_TRUE(window.received(xSpace));
    EXPECT_EQ(delegate.triggers, 0);

    manager.setSuppressForRecorder(false);
    window.clear();
    keys.chord({xAltL}, xSpace);
    settle();
    EXPECT_FALSE(window.received(xSpace));
    EXPECT_EQ(delegate.triggers, 1);
}

TEST_F(HotkeyManagerTest, NewShortcutFromSettingsReplacesTheOld)
{
    AppSettings& settings = AppSettings::shared();
    settings.setHotkeyKeyCode(49);
    settings.setHotkeyModifiers(KeyModifiers::kOption);
    manager.updateFromSettings(AppSettings::shared());
    ASSERT_TRUE(manager.start());

    settings.setHotkeyKeyCode(3); // F
    settings.setHotkeyModifiers(KeyModifiers::kControl);
    manager.updateFromSettings(AppSettings::shared());
    EXPECT_TRUE(manager.isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !grabbedElsewhere(xSpace, Mod1Mask); }));
    keys.chord({xControlL}, xF);
    keys.chord({xAltL}, xSpace);
    settle();
    EXPECT_EQ(delegate.triggers, 1);
    EXPECT_FALSE(window.received(xF));
    EXPECT_TRUE(window.received(xSpace));
    EXPECT_TRUE(logText().contains(QStringLiteral("SUCCESS: Listening for hotkey - keyCode: 3 (F), modifiers: 262144 (Ctrl+)")));

    // A key with no X keycode is ignored with a log line, and the rest keeps working.
    settings.setHoldToTalk(true);
    settings.setHoldToTalkKeyCode(0x7F);
    manager.updateFromSettings(AppSettings::shared());
    manager.setIsRecording(true); // state changes re-check the grabs without asking again
    manager.setIsRecording(false);
    EXPECT_EQ(logText().count(QStringLiteral("Key code 127 has no key on this keyboard; ignored")), 1);
    keys.chord({xControlL}, xF);
    settle();
    EXPECT_EQ(delegate.triggers, 2);
    settings.setHoldToTalk(false);
}

TEST_F(HotkeyManagerTest, WithoutTrustNothingIsTaken)
{
    trust.trusted = false;
    EXPECT_FALSE(manager.start());
    EXPECT_FALSE(manager.isEnabled());
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("X display with XInput2 and XTest: false")));
    EXPECT_TRUE(log.contains(QStringLiteral("Permissions.checkAccessibility: false")));
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Keyboard access needs an X11 session with XInput2 and XTest")));
    keys.chord({xAltL}, xSpace);
    settle();
    EXPECT_TRUE(window.received(xSpace));

    trust.trusted = true;
    EXPECT_TRUE(manager.start());
}

TEST_F(HotkeyManagerTest, StopReleasesEverything)
{
    ASSERT_TRUE(manager.start());
    manager.stop();
    manager.stop(); // harmless twice
    EXPECT_FALSE(manager.isEnabled());
    keys.chord({xAltL}, xSpace);
    settle();
    EXPECT_TRUE(window.received(xSpace));
    EXPECT_EQ(delegate.triggers, 0);
}

// On the desktop's own display: the conflict check must not mistake the
// engine's own grab for another program's.
TEST(HotkeyManagerOnDesktop, OwnShortcutIsNoConflict)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "no desktop display";
    FixedAccessibilityTrust trust;
    // A combination no other test takes on the shared display.
    const quint16 f7 = 98;
    const quint64 mods = KeyModifiers::kControl | KeyModifiers::kShift;
    HotkeyManager manager(f7, mods, trust, [] { return GlobalKeyGrabber::createX11(); });
    ASSERT_TRUE(manager.start());
    // The detector as the engine's permission checks wire it.
    SilentPill pill;
    SilentIndicator indicator;
    ShortcutConflictDetector* detector =
        PermissionMonitor::Environment::desktop(pill, indicator, [&manager](quint16 key, quint64 modifiers) {
            return manager.holdsCombination(key, modifiers);
        }).detector;
    EXPECT_TRUE(detector->checkToggleShortcut(f7, mods).isEmpty());
    manager.stop();
    detector->setOwnShortcutCheck({});
}

} // namespace
