// The Settings window's shortcut fields beside the engine's live shortcut
// grab on the desktop's X display: keys injected through XTest as raw
// keycodes, the window focused as a user's click would leave it. While a
// field listens the grab stands aside (no dictation starts); afterwards the
// shortcut works again. A combination another program holds reaches the
// field all the same (the window takes the whole keyboard while it listens).
// Shares the desktop's display (XOpenDisplay through the grabber and the
// injector), so it runs alone among such tests.

#include "Core/Shortcut/HotkeyManager.h"
#include "Core/Shortcut/ShortcutConflictDetector.h"
#include "Helpers/Devices/AudioDeviceManager.h"
#include "Helpers/Settings/AppSettings.h"
#include "Shared/KeyModifiers.h"
#include "UI/Settings/HoldToTalkKeyRecorderViewModel.h"
#include "UI/Settings/HotkeyRecorderViewModel.h"
#include "UI/Settings/SettingsWindowController.h"
#include "platform/AccessibilityTrust.h"
#include "platform/ShortcutGrabProbe.h"
#include "support/QmlScene.h"
#include "support/QuickItems.h"
#include "support/WaitUntil.h"
#include "support/X11TestClient.h"
#include "support/XKeyInjector.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QTest>
#include <QWindow>

#include <QAccessible>
#include <gtest/gtest.h>

namespace {
namespace Mod = KeyModifiers;

// X keycodes of the server's evdev keyboard.
constexpr unsigned long kSpaceSym = 0x20; // XK_space
constexpr int xEscape = 9, xReturn = 36, xControlL = 37, xX = 53, xShiftL = 50, xD = 40, xA = 38, xAltL = 64, xSpace = 65, xAltR = 108,
              xSuperL = 133;

struct CountingDelegate : HotkeyManagerDelegate {
    int triggers = 0;
    void hotkeyManagerDidTrigger(HotkeyManager&) override { ++triggers; }
    void hotkeyManagerDidRelease(HotkeyManager&) override {}
    void hotkeyManagerDidRequestCancel(HotkeyManager&) override {}
};

class TrustedDesktop : public AccessibilityTrust {
public:
    bool isProcessTrusted() override { return true; }
    bool isProcessTrustedWithPrompt() override { return true; }
    bool resetEntry(const QString&) override { return false; }
};

class SettingsRecorderX11Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs the test desktop's X display";
        ASSERT_TRUE(keys.isOpen());
        manager.delegate = &delegate;
        ASSERT_TRUE(manager.start()) << "Alt+Space must be free on the test display";
        detector.setOwnShortcutCheck([this](quint16 key, quint64 mods) { return manager.holdsCombination(key, mods); });

        SettingsWindowController::Parts services;
        services.form.settings = &AppSettings::shared();
        services.form.devices = &devices;
        services.form.detector = &detector;
        services.form.suppressShortcut = [this](bool suppress) { manager.setSuppressForRecorder(suppress); };
        services.qml = [this]() -> QQmlEngine& { return scene.engine(); };
        services.view = QUrl(QStringLiteral("qrc:/qt/qml/Orvane/Engine/SettingsView.qml"));
        controller = std::make_unique<SettingsWindowController>(services);
        controller->open();
        ASSERT_NE(controller->window(), nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowActive(controller->window(), scaledWaitMs(5000))) << "the window must have the keyboard";
    }
    void TearDown() override
    {
        controller.reset();
        manager.stop();
    }
    QQuickItem* item(const QString& name) const { return findItem(controller->window(), name); }
    void clickItem(const QString& name)
    {
        ASSERT_TRUE(click(item(name))) << name.toStdString();
        QCoreApplication::processEvents();
    }
    // Time for injected keys that should have no effect to have had none.
    void settle()
    {
        QTest::qWait(150);
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    void pressShortcut() { keys.chord({xAltL}, xSpace); }

    XKeyInjector keys{qgetenv("DISPLAY")};
    TrustedDesktop trust;
    CountingDelegate delegate;
    HotkeyManager manager{49, Mod::kOption, trust, [] { return GlobalKeyGrabber::createX11(); }};
    AudioDeviceManager devices;
    ShortcutConflictDetector detector{ShortcutGrabProbe::makeSystem(), [](const QString&) { return false; }};
    QmlScene scene;
    std::unique_ptr<SettingsWindowController> controller;
};

TEST_F(SettingsRecorderX11Test, FieldsRecordBesideTheLiveGrabAndTheShortcutComesBack)
{
    // The grab works before anything is captured.
    pressShortcut();
    ASSERT_TRUE(waitUntil([&] { return delegate.triggers == 1; }));

    // The current shortcut pressed into the field is recorded, not dictated.
    HotkeyRecorderViewModel& toggle = controller->viewModel()->hotkeyRecorder();
    controller->viewModel()->hotkeyRecorder().setShortcut(2, Mod::kControl); // something else first
    clickItem(QStringLiteral("hotkeyRecorderBox"));
    ASSERT_TRUE(toggle.isRecording());
    pressShortcut();
    ASSERT_TRUE(waitUntil([&] { return !toggle.isRecording(); }));
    EXPECT_EQ(toggle.keyCode(), 49);
    EXPECT_EQ(toggle.modifiers(), Mod::kOption);
    EXPECT_EQ(textOf(item(QStringLiteral("hotkeyRecorderValue"))), QStringLiteral("Alt+Space"));
    settle();
    EXPECT_EQ(delegate.triggers, 1) << "no dictation while the field listened";
    EXPECT_FALSE(item(QStringLiteral("hotkeyRecorderConflict0"))) << "our own grab is no clash";

    // The shortcut works again at once.
    pressShortcut();
    ASSERT_TRUE(waitUntil([&] { return delegate.triggers == 2; }));

    // Right Alt alone becomes the hold key (by its place: Right Alt).
    clickItem(QStringLiteral("holdToTalkToggle"));
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("holdKeyRecorderBox")) != nullptr; }));
    HoldToTalkKeyRecorderViewModel& hold = controller->viewModel()->holdKeyRecorder();
    hold.setKeyCode(96);
    clickItem(QStringLiteral("holdKeyRecorderBox"));
    ASSERT_TRUE(hold.isRecording());
    keys.tap(xAltR);
    ASSERT_TRUE(waitUntil([&] { return !hold.isRecording(); }));
    EXPECT_EQ(hold.keyCode(), 61);
    EXPECT_EQ(textOf(item(QStringLiteral("holdKeyRecorderValue"))), QStringLiteral("Right Alt"));

    // Super+X is refused with the reason; capture goes on.
    clickItem(QStringLiteral("holdKeyRecorderBox"));
    keys.chord({xSuperL}, xX);
    ASSERT_TRUE(waitUntil([&] { return hold.showRejection(); }));
    settle();
    EXPECT_TRUE(hold.isRecording());
    EXPECT_EQ(hold.rejectionMessage(), HoldToTalkKeyRecorderViewModel::kCommandRejection);
    EXPECT_EQ(hold.keyCode(), 61);
    EXPECT_TRUE(shown(item(QStringLiteral("holdKeyRecorderRejection"))));
    EXPECT_EQ(delegate.triggers, 2);

    // Escape ends only the capture; a second one, with nothing listening, is the window's Cancel.
    keys.tap(xEscape);
    ASSERT_TRUE(waitUntil([&] { return !hold.isRecording(); }));
    settle();
    EXPECT_TRUE(controller->isOpen()) << "Escape while the field listened closed the form";
    EXPECT_EQ(hold.keyCode(), 61);
    keys.tap(xEscape);
    ASSERT_TRUE(waitUntil([&] { return !controller->isOpen(); }));
    EXPECT_FALSE(manager.suppressForRecorder());
    EXPECT_FALSE(AppSettings::shared().defaults().hasStoredValue(QStringLiteral("holdToTalkKeyCode")))
        << "cancelled: nothing stored";

    pressShortcut();
    ASSERT_TRUE(waitUntil([&] { return delegate.triggers == 3; })) << "the global shortcut works again";
}

// Both fields say how to change them from the keyboard too, and Space, with
// the field focused, starts the capture as a click does.
TEST_F(SettingsRecorderX11Test, EachFieldNamesSpaceAndSpaceStartsItsCapture)
{
    clickItem(QStringLiteral("holdToTalkToggle"));
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("holdKeyRecorderButton")) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return controller->window()->height() >= controller->window()->property("formHeight").toInt(); }));
    const QImage shot = QmlScene::grab(controller->window());
    QmlScene::saveShot(shot, QStringLiteral("settings-shortcut-fields-hint"));
    EXPECT_EQ(textsOutsideWindow(controller->window()), QStringList());
    HotkeyRecorderViewModel& toggle = controller->viewModel()->hotkeyRecorder();
    HoldToTalkKeyRecorderViewModel& hold = controller->viewModel()->holdKeyRecorder();
    const struct {
        const char* field;
        std::function<bool()> recording;
    } fields[] = {
        {"hotkeyRecorder", [&] { return toggle.isRecording(); }},
        {"holdKeyRecorder", [&] { return hold.isRecording(); }},
    };
    for (const auto& f : fields) {
        const QString name = QString::fromLatin1(f.field);
        SCOPED_TRACE(f.field);
        EXPECT_EQ(textOf(item(name + QStringLiteral("Hint"))), QStringLiteral("Click or press Space to change"));
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item(name + QStringLiteral("Button")));
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->text(QAccessible::Description), QStringLiteral("Click or press Space to change"));
        item(name + QStringLiteral("Button"))->forceActiveFocus(Qt::TabFocusReason);
        keys.tap(xSpace);
        ASSERT_TRUE(waitUntil([&] { return f.recording(); })) << "Space did not start the capture";
        EXPECT_FALSE(shown(item(name + QStringLiteral("Hint")))) << "the prompt replaces the hint";
        keys.tap(xEscape);
        ASSERT_TRUE(waitUntil([&] { return !f.recording(); }));
    }
}

// Return alone is no shortcut and no hold key: refused, it must neither save
// the form (the window's Return) nor end the capture (the field's own Enter
// when the keyboard started it); with a modifier it is captured like any key.
TEST_F(SettingsRecorderX11Test, ReturnWhileAFieldListensNeitherSavesTheFormNorEndsTheCapture)
{
    HotkeyRecorderViewModel& toggle = controller->viewModel()->hotkeyRecorder();
    clickItem(QStringLiteral("hotkeyRecorderBox"));
    ASSERT_TRUE(toggle.isRecording());
    keys.tap(xReturn);
    settle();
    EXPECT_TRUE(controller->isOpen()) << "Return saved the form";
    EXPECT_TRUE(toggle.isRecording());

    // The hold key refuses it with its reason and listens on.
    clickItem(QStringLiteral("holdToTalkToggle"));
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("holdKeyRecorderBox")) != nullptr; }));
    HoldToTalkKeyRecorderViewModel& hold = controller->viewModel()->holdKeyRecorder();
    clickItem(QStringLiteral("holdKeyRecorderBox"));
    ASSERT_TRUE(hold.isRecording());
    keys.tap(xReturn);
    ASSERT_TRUE(waitUntil([&] { return hold.showRejection(); }));
    settle();
    EXPECT_EQ(hold.rejectionMessage(), HoldToTalkKeyRecorderViewModel::kRegularKeyRejection);
    EXPECT_TRUE(hold.isRecording());
    EXPECT_TRUE(controller->isOpen()) << "Return saved the form";
    EXPECT_FALSE(AppSettings::shared().defaults().hasStoredValue(QStringLiteral("holdToTalkKeyCode")));

    // Started from the keyboard: the field itself has focus.
    ASSERT_FALSE(toggle.isRecording()) << "one field listens at a time";
    item(QStringLiteral("hotkeyRecorderButton"))->forceActiveFocus(Qt::TabFocusReason);
    keys.tap(xSpace);
    ASSERT_TRUE(waitUntil([&] { return toggle.isRecording(); }));
    keys.tap(xReturn);
    settle();
    EXPECT_TRUE(controller->isOpen());
    EXPECT_TRUE(toggle.isRecording()) << "Return ended the capture";
    keys.chord({xControlL}, xReturn);
    ASSERT_TRUE(waitUntil([&] { return !toggle.isRecording(); }));
    EXPECT_EQ(toggle.keyCode(), 36);
    EXPECT_EQ(toggle.modifiers(), Mod::kControl);
    EXPECT_TRUE(controller->isOpen());
}

// Escape while a field listens ends that capture only: the window and the
// form's other edits stay, and Save still stores them.
TEST_F(SettingsRecorderX11Test, EscapeWhileAFieldListensKeepsTheFormAndItsEdits)
{
    HotkeyRecorderViewModel& toggle = controller->viewModel()->hotkeyRecorder();
    item(QStringLiteral("hotkeyRecorderButton"))->forceActiveFocus(Qt::TabFocusReason);
    keys.tap(xSpace);
    ASSERT_TRUE(waitUntil([&] { return toggle.isRecording(); }));
    keys.chord({xControlL, xShiftL}, xD);
    ASSERT_TRUE(waitUntil([&] { return !toggle.isRecording(); }));
    EXPECT_EQ(textOf(item(QStringLiteral("hotkeyRecorderValue"))), QStringLiteral("Ctrl+Shift+D"));

    // The toggle field itself: Escape ends its capture with the new value kept.
    keys.tap(xSpace);
    ASSERT_TRUE(waitUntil([&] { return toggle.isRecording(); }));
    keys.tap(xEscape);
    ASSERT_TRUE(waitUntil([&] { return !toggle.isRecording(); }));
    settle();
    ASSERT_TRUE(controller->isOpen());
    EXPECT_EQ(textOf(item(QStringLiteral("hotkeyRecorderValue"))), QStringLiteral("Ctrl+Shift+D"));

    // A bare letter is refused with the onboarding's words, and capture goes on.
    keys.tap(xSpace);
    ASSERT_TRUE(waitUntil([&] { return toggle.isRecording(); }));
    keys.tap(xA);
    ASSERT_TRUE(waitUntil([&] { return toggle.showRejection(); }));
    EXPECT_TRUE(toggle.isRecording());
    EXPECT_TRUE(waitUntil([&] { return shown(item(QStringLiteral("hotkeyRecorderRejection"))); })) << "fades in";
    EXPECT_EQ(textOf(item(QStringLiteral("hotkeyRecorderRejection"))),
              QStringLiteral("Include at least one modifier (Alt, Super, Ctrl, or Shift)"));
    keys.tap(xEscape);
    ASSERT_TRUE(waitUntil([&] { return !toggle.isRecording(); }));

    // The hold-key field, started from the keyboard.
    clickItem(QStringLiteral("holdToTalkToggle"));
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("holdKeyRecorderButton")) != nullptr; }));
    HoldToTalkKeyRecorderViewModel& hold = controller->viewModel()->holdKeyRecorder();
    item(QStringLiteral("holdKeyRecorderButton"))->forceActiveFocus(Qt::TabFocusReason);
    keys.tap(xSpace);
    ASSERT_TRUE(waitUntil([&] { return hold.isRecording(); }));
    keys.tap(xEscape);
    ASSERT_TRUE(waitUntil([&] { return !hold.isRecording(); }));
    settle();
    ASSERT_TRUE(controller->isOpen()) << "Escape while the field listened closed the form";
    EXPECT_EQ(toggle.keyCode(), 2);
    EXPECT_EQ(toggle.modifiers(), Mod::kControl | Mod::kShift);

    clickItem(QStringLiteral("saveButton"));
    ASSERT_TRUE(waitUntil([&] { return !controller->isOpen(); }));
    EXPECT_EQ(AppSettings::shared().hotkeyKeyCode(), 2);
}

// Alt+Space held by another program (a window manager's window menu) while
// the field listens: the window holds the whole keyboard, so the keys reach
// the field instead of the other program, and the field names the clash. The
// keyboard is given back when the capture ends, however it ends.
TEST_F(SettingsRecorderX11Test, AShortcutAnotherProgramHoldsIsHeardAndNamedWhileTheFieldListens)
{
    manager.stop();
    X11TestClient other;
    ASSERT_TRUE(other.connected());
    ASSERT_TRUE(other.grabKey(kSpaceSym, X11TestClient::kAlt));
    pressShortcut();
    ASSERT_TRUE(waitUntil([&] { return other.keyPressesReceived() == 1; })) << "the other program's grab works";

    HotkeyRecorderViewModel& toggle = controller->viewModel()->hotkeyRecorder();
    toggle.setShortcut(2, Mod::kControl);
    clickItem(QStringLiteral("hotkeyRecorderBox"));
    ASSERT_TRUE(toggle.isRecording());
    EXPECT_FALSE(other.grabKeyboard()) << "the listening window does not hold the keyboard";
    pressShortcut();
    ASSERT_TRUE(waitUntil([&] { return !toggle.isRecording(); })) << "the field never heard Alt+Space";
    EXPECT_EQ(toggle.keyCode(), 49);
    EXPECT_EQ(toggle.modifiers(), Mod::kOption);
    ASSERT_TRUE(waitUntil([&] { return shown(item(QStringLiteral("hotkeyRecorderConflict0"))); }));
    EXPECT_EQ(textOf(item(QStringLiteral("hotkeyRecorderConflict0"))),
              QStringLiteral("Another application uses Alt+Space \u2014 this shortcut won't work"));
    EXPECT_EQ(textOf(item(QStringLiteral("hotkeyRecorderValue"))), QStringLiteral("Alt+Space"));
    QmlScene::saveShot(controller->window()->grabWindow(), QStringLiteral("settings-recorder-held-elsewhere"));
    EXPECT_EQ(textsOutsideWindow(controller->window()), QStringList());
    EXPECT_EQ(other.keyPressesReceived(), 1) << "the other program's grab fired while the field listened";

    // Given back: the other program's grab fires again, and it can take the keyboard.
    pressShortcut();
    ASSERT_TRUE(waitUntil([&] { return other.keyPressesReceived() == 2; }));
    EXPECT_TRUE(other.grabKeyboard());
    other.ungrabKeyboard();

    // Every other way a capture ends gives the keyboard back too.
    QWindow elsewhere;
    elsewhere.resize(200, 100);
    const struct {
        const char* name;
        std::function<void()> end;
    } endings[] = {
        {"Escape", [&] { keys.tap(xEscape); }},
        {"a second click on the field", [&] { clickItem(QStringLiteral("hotkeyRecorderBox")); }},
        {"the focus in another window",
         [&] {
             elsewhere.show();
             elsewhere.requestActivate();
         }},
        {"the window closed", [&] { controller->close(); }},
    };
    // The form (and its recorder) goes with a closed window: ask for the one open now.
    const auto field = [&]() -> HotkeyRecorderViewModel* {
        return controller->isOpen() && controller->viewModel() ? &controller->viewModel()->hotkeyRecorder() : nullptr;
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        if (!controller->isOpen())
            controller->open();
        controller->window()->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(controller->window(), scaledWaitMs(5000)));
        clickItem(QStringLiteral("hotkeyRecorderBox"));
        ASSERT_TRUE(field() && field()->isRecording());
        EXPECT_FALSE(other.grabKeyboard()) << "the listening window does not hold the keyboard";
        ending.end();
        ASSERT_TRUE(waitUntil([&] { return !field() || !field()->isRecording(); }));
        QCoreApplication::processEvents();
        EXPECT_TRUE(waitUntil([&] { return other.grabKeyboard(); })) << "the keyboard stays taken";
        other.ungrabKeyboard();
        elsewhere.hide();
        if (field()) {
            EXPECT_EQ(field()->keyCode(), 49) << "an ended capture keeps the value";
        }
    }
}

} // namespace
