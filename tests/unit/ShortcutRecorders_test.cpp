// The two shortcut fields of the settings form: what each takes during a
// capture, what it refuses and why, the global shortcut standing aside only
// while one listens, and the clashes with their alternative.

#include "Core/Shortcut/HotkeyManager.h"
#include "Core/Shortcut/ShortcutConflictDetector.h"
#include "Shared/KeyCaptureRules.h"
#include "Shared/KeyModifiers.h"
#include "UI/Settings/HoldToTalkKeyRecorderViewModel.h"
#include "UI/Settings/HotkeyRecorderViewModel.h"
#include "support/fake/FakeShortcutProbe.h"
#include "support/fake/FixedAccessibilityTrust.h"
#include "support/Offscreen.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <string>

namespace {
namespace Mod = KeyModifiers;
using Hold = HoldToTalkKeyRecorderViewModel;

// Same key numbering as the detector tests: kSpace, kF5 and kF11 have the same values there.
constexpr quint16 kA = 0, kK = 40, kSpace = 49, kReturn = 36, kEscape = 53, kF5 = 96, kF11 = 103;
// Codes of modifier and lock keys; the hold field names kRightOption "Right Alt" and kLeftShift
// "Left Shift".
constexpr quint16 kLeftShift = 56, kLeftCommand = 55, kRightOption = 61, kCapsLock = 57;

// A Stroke here is key code, modifier flags and whether it is a press; the AltGr cases build one
// with a fourth field set.
KeyStroke::Stroke press(quint16 key, quint64 flags = 0) { return {key, flags, true}; }
KeyStroke::Stroke release(quint16 key, quint64 flags = 0) { return {key, flags, false}; }

// The handlers defer their effect by one turn of the main queue.
void settle()
{
    // processEvents runs only what is already queued, so repeating it also lets events posted by
    // the deferred handlers run before the test inspects the field.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

struct RecorderFixture : ::testing::Test {
    std::shared_ptr<FakeShortcutProbe> probe = std::make_shared<FakeShortcutProbe>();
    // The installed check always answers false, so only the fake probe can produce conflicts in
    // these tests.
    ShortcutConflictDetector detector{probe, [](const QString&) { return false; }};
    // The engine's shortcut the fields set aside, as the form wires them to it.
    FixedAccessibilityTrust trust;
    // The global shortcut starts as Alt+Space, the same value most fields start with; its grabber
    // factory returns an empty pointer.
    HotkeyManager shortcut{kSpace, Mod::kOption, trust, [] { return std::unique_ptr<GlobalKeyGrabber>(); }};
    // Forwards a field's request to the manager, so suppressForRecorder() shows whether some field
    // still has the global shortcut set aside.
    std::function<void(bool)> suppress = [this](bool value) { shortcut.setSuppressForRecorder(value); };
};

TEST_F(RecorderFixture, ToggleFieldShowsTheShortcutInItsOwnNames)
{
    // The toggle field names keys its own way: an unnamed code is "Key30" with no space, unlike
    // the detector's "Key 30", and code 123 is an arrow symbol rather than "Left".
    EXPECT_EQ(HotkeyRecorderViewModel(kSpace, Mod::kOption, detector).displayText(), QStringLiteral("Alt+Space"));
    EXPECT_EQ(HotkeyRecorderViewModel(30, Mod::kControl, detector).displayText(), QStringLiteral("Ctrl+Key30"));
    EXPECT_EQ(HotkeyRecorderViewModel(9, Mod::kCommand | Mod::kShift, detector).displayText(), QStringLiteral("Shift+Super+V"));
    EXPECT_EQ(HotkeyRecorderViewModel::keyName(123), QStringLiteral("←"));
    EXPECT_EQ(HotkeyRecorderViewModel::keyName(117), QStringLiteral("Delete"));
    EXPECT_EQ(HotkeyRecorderViewModel::keyName(kF11), QStringLiteral("F11"));
    // The toggle field has no name for right Alt, though the hold field shows the same code as
    // "Right Alt".
    EXPECT_EQ(HotkeyRecorderViewModel::keyName(kRightOption), QStringLiteral("Key61"));
    // Named by the shared key table, in the same words.
    for (const auto& [code, name] : {std::pair{36, "Enter"}, {48, "Tab"}, {51, "Backspace"}, {53, "Escape"}})
        EXPECT_EQ(HotkeyRecorderViewModel::keyName(quint16(code)), QString::fromUtf8(name)) << name;
}

TEST_F(RecorderFixture, ToggleFieldTakesAKeyWithModifiersOrAFunctionKey)
{
    struct Case {
        const char* what;
        KeyStroke::Stroke stroke;
        bool taken;
        bool stillRecording;
        quint16 keyCode;
        quint64 modifiers;
        const char* shown;
        bool saysModifier; // "Include at least one modifier"
    };
    // Refused strokes keep Alt+Space and recording on; accepted ones end the capture; 0xC0000 is
    // the mask stored for Ctrl+Alt+A, and Caps Lock's bit is dropped from Shift+K.
    const Case cases[] = {
        {"A alone is refused with the reason", press(kA), false, true, kSpace, Mod::kOption, "Alt+Space", true},
        {"Return alone is refused with the reason", press(kReturn), false, true, kSpace, Mod::kOption, "Alt+Space", true},
        {"a modifier key alone is no shortcut", press(kLeftShift, Mod::kShift), false, true, kSpace, Mod::kOption, "Alt+Space", false},
        {"a release never counts", release(kA, Mod::kControl), false, true, kSpace, Mod::kOption, "Alt+Space", false},
        {"Ctrl+Alt+A", press(kA, Mod::kControl | Mod::kOption), true, false, kA, 0xC0000, "Ctrl+Alt+A", false},
        {"F5 alone", press(kF5), true, false, kF5, 0, "F5", false},
        {"Shift+K with Caps Lock on keeps Shift only", press(kK, Mod::kShift | Mod::kCapsLock), true, false, kK, Mod::kShift, "Shift+K", false},
        {"Shift+Escape", press(kEscape, Mod::kShift), true, false, kEscape, Mod::kShift, "Shift+Escape", false},
        // Taken: the window's Escape would close the form and drop its other edits.
        {"Escape alone ends with the old shortcut", press(kEscape), true, false, kSpace, Mod::kOption, "Alt+Space", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh field per case, so no capture or rejection carries over; click starts recording
        // and asks for suppression.
        HotkeyRecorderViewModel field(kSpace, Mod::kOption, detector);
        field.suppressShortcut = suppress;
        field.click();
        ASSERT_TRUE(field.isRecording());
        // taken is whether the field consumes the stroke; an accepted key stroke returns true.
        EXPECT_EQ(field.handleStroke(c.stroke), c.taken);
        settle();
        EXPECT_EQ(field.isRecording(), c.stillRecording);
        EXPECT_EQ(field.keyCode(), c.keyCode);
        EXPECT_EQ(field.modifiers(), c.modifiers);
        EXPECT_EQ(field.displayText(), QString::fromUtf8(c.shown));
        EXPECT_EQ(field.showRejection(), c.saysModifier);
        if (c.saysModifier) {
            EXPECT_EQ(field.rejectionMessage(), QStringLiteral("Include at least one modifier (Alt, Super, Ctrl, or Shift)"));
        }
        // Suppression is on exactly while the field still records.
        EXPECT_EQ(shortcut.suppressForRecorder(), c.stillRecording);
        // Ending the field must hand the shortcut back in every case, whether the capture was
        // still running or had already ended.
        field.disappeared();
        EXPECT_FALSE(shortcut.suppressForRecorder());
    }
}

// The refusal goes once a shortcut is taken (a stale "include a modifier" under Ctrl+K would contradict it).
TEST_F(RecorderFixture, ToggleFieldRefusalGoesWithTheNextShortcut)
{
    // Once Ctrl+K is accepted after the refused A, the rejection flag clears and the new shortcut
    // shows.
    HotkeyRecorderViewModel field(kSpace, Mod::kOption, detector);
    field.click();
    field.handleStroke(press(kA));
    settle();
    ASSERT_TRUE(field.showRejection());
    EXPECT_TRUE(field.handleStroke(press(kK, Mod::kControl)));
    settle();
    EXPECT_FALSE(field.showRejection());
    EXPECT_EQ(field.displayText(), QStringLiteral("Ctrl+K"));
}

TEST_F(RecorderFixture, GlobalShortcutStandsAsideOnlyWhileAFieldListens)
{
    HotkeyRecorderViewModel toggle(kSpace, Mod::kOption, detector);
    Hold hold(kRightOption, detector);
    // Each field ends the other when it starts a capture, which is how only one listens at a time.
    toggle.onCaptureStarted = [&] { hold.disappeared(); };
    hold.onCaptureStarted = [&] { toggle.disappeared(); };
    // Chained assignment gives both fields the same forwarding function.
    toggle.suppressShortcut = hold.suppressShortcut = suppress;

    toggle.click();
    EXPECT_TRUE(shortcut.suppressForRecorder());
    toggle.click(); // a second click keeps the old shortcut
    EXPECT_FALSE(toggle.isRecording());
    EXPECT_FALSE(shortcut.suppressForRecorder());
    EXPECT_EQ(toggle.displayText(), QStringLiteral("Alt+Space"));

    // Starting one field ends the other, so stopping it can't leave a listener unprotected.
    toggle.click();
    // Hold's start ends toggle through onCaptureStarted, yet suppression stays on because hold now
    // asks for it.
    hold.click();
    EXPECT_FALSE(toggle.isRecording());
    EXPECT_TRUE(hold.isRecording());
    EXPECT_TRUE(shortcut.suppressForRecorder());
    EXPECT_FALSE(toggle.handleStroke(press(kA, Mod::kControl))) << "a stopped field takes nothing";
    hold.disappeared();
    EXPECT_FALSE(shortcut.suppressForRecorder());

    // A form dropped mid-capture gives the shortcut back.
    auto dropped = std::make_unique<HotkeyRecorderViewModel>(kSpace, Mod::kOption, detector);
    dropped->suppressShortcut = suppress;
    dropped->click();
    ASSERT_TRUE(shortcut.suppressForRecorder());
    dropped.reset();
    EXPECT_FALSE(shortcut.suppressForRecorder());
}

TEST_F(RecorderFixture, ToggleFieldListsClashesAndAppliesTheAlternative)
{
    probe->taken = {{kSpace, Mod::kControl}};
    // The field starts on plain Space with no modifiers; appeared() checks that shortcut, which
    // the probe does not hold.
    HotkeyRecorderViewModel field(kSpace, 0, detector);
    field.appeared();
    EXPECT_TRUE(field.conflicts().isEmpty()) << "plain Space is nobody's";

    field.click();
    EXPECT_TRUE(field.handleStroke(press(kSpace, Mod::kControl)));
    settle();
    ASSERT_EQ(field.conflicts().size(), 1);
    // Each entry is a map with "blocked", "message" and "suggestion"; the suggestion text wraps
    // the offer's display name in "Try ... instead".
    const QVariantMap entry = field.conflictEntries().at(0).toMap();
    EXPECT_TRUE(entry.value(QStringLiteral("blocked")).toBool());
    EXPECT_EQ(entry.value(QStringLiteral("message")).toString(), field.conflicts().at(0).message());
    EXPECT_EQ(entry.value(QStringLiteral("suggestion")).toString(), QStringLiteral("Try Ctrl+Alt+Space instead"));

    // Applying the first conflict's offer sets key and modifiers to Ctrl+Alt+Space and rechecks;
    // that combination is free, so the list empties.
    field.applySuggestion(0);
    EXPECT_EQ(field.keyCode(), kSpace);
    EXPECT_EQ(field.modifiers(), Mod::kControl | Mod::kOption);
    EXPECT_TRUE(field.conflicts().isEmpty());
}

TEST_F(RecorderFixture, HoldFieldTakesModifierAndFunctionKeysAndSaysWhyNotOthers)
{
    struct Case {
        const char* what;
        KeyStroke::Stroke stroke;
        bool taken;         // consumed: no window sees it
        bool stillRecording;
        quint16 keyCode;
        QString rejection;
    };
    // Modifier keys are accepted without being consumed, so the window still sees them; F5 and
    // Escape are consumed; Super and typing keys are refused with their own messages; Caps Lock
    // and bare releases are ignored silently.
    const Case cases[] = {
        {"right Alt pressed", press(kRightOption, Mod::kOption), false, false, kRightOption, {}},
        {"left Shift pressed", press(kLeftShift, Mod::kShift), false, false, kLeftShift, {}},
        {"left Super pressed", press(kLeftCommand, Mod::kCommand), false, true, 122, Hold::kCommandRejection},
        {"left Super released", release(kLeftCommand), false, true, 122, Hold::kCommandRejection},
        {"A", press(kA), false, true, 122, Hold::kRegularKeyRejection},
        {"F5 is taken from the window", press(kF5), true, false, kF5, {}},
        {"Caps Lock does nothing", press(kCapsLock), false, true, 122, {}},
        {"Shift released with nothing held does nothing", release(kLeftShift, 0), false, true, 122, {}},
        // Taken: the window's Escape would close the form and drop its other edits.
        {"Escape ends with the old key, taken from the window", press(kEscape), true, false, 122, {}},
        // Right Alt where the layout makes it AltGr types characters: refused on both edges.
        {"AltGr pressed", {kRightOption, Mod::kOption, true, true}, false, true, 122, KeyCaptureRules::kAltGrRejection},
        {"AltGr released", {kRightOption, 0, false, true}, false, true, 122, KeyCaptureRules::kAltGrRejection},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 122 is the starting key, kept whenever a case accepts nothing.
        Hold field(122, detector); // F1
        field.suppressShortcut = suppress;
        field.click();
        EXPECT_EQ(field.handleStroke(c.stroke), c.taken);
        settle();
        EXPECT_EQ(field.isRecording(), c.stillRecording);
        EXPECT_EQ(field.keyCode(), c.keyCode);
        EXPECT_EQ(field.showRejection(), !c.rejection.isEmpty());
        if (!c.rejection.isEmpty()) {
            EXPECT_EQ(field.rejectionMessage(), c.rejection);
        }
        EXPECT_EQ(shortcut.suppressForRecorder(), c.stillRecording);
        field.disappeared();
    }
}

TEST_F(RecorderFixture, HoldFieldRejectionStaysUntilAKeyIsTakenOrTheNextCapture)
{
    // The hold field names kRightOption "Right Alt".
    Hold field(kRightOption, detector);
    EXPECT_EQ(field.displayText(), QStringLiteral("Right Alt"));
    field.click();
    field.handleStroke(press(kA));
    settle();
    ASSERT_TRUE(field.showRejection());
    // Capture ended without a choice: the reason stays until the next capture.
    field.click();
    EXPECT_TRUE(field.showRejection());
    field.click();
    EXPECT_FALSE(field.showRejection());
    field.handleStroke(press(kA));
    settle();
    field.handleStroke(press(kLeftShift, Mod::kShift));
    settle();
    EXPECT_EQ(field.keyCode(), kLeftShift);
    EXPECT_EQ(field.displayText(), QStringLiteral("Left Shift"));
    EXPECT_FALSE(field.isRecording());
    EXPECT_FALSE(field.showRejection());
}

// Whatever was refused (AltGr, Super, a typing key), the reason goes once a
// key the field takes is chosen: pressed, or the clash's suggestion.
TEST_F(RecorderFixture, HoldFieldRefusalGoesOnceAnAcceptedKeyIsChosen)
{
    // Each refusal is followed by each accepted choice, a modifier key and a function key; either
    // must clear the reason and end the capture.
    constexpr quint16 kRightControl = 62;
    probe->taken = {{kF11, 0}};
    const struct {
        const char* what;
        KeyStroke::Stroke stroke;
        QString reason;
    } refusals[] = {
        {"AltGr", KeyStroke::Stroke{kRightOption, Mod::kOption, true, true}, KeyCaptureRules::kAltGrRejection},
        {"Super", press(kLeftCommand, Mod::kCommand), Hold::kCommandRejection},
        {"A", press(kA), Hold::kRegularKeyRejection},
    };
    const struct {
        const char* what;
        KeyStroke::Stroke stroke;
        quint16 keyCode;
    } choices[] = {
        {"Right Ctrl", press(kRightControl, Mod::kControl), kRightControl},
        {"F5", press(kF5), kF5},
    };
    for (const auto& refusal : refusals) {
        for (const auto& choice : choices) {
            SCOPED_TRACE(std::string(refusal.what) + " then " + choice.what);
            Hold field(kRightOption, detector, nullptr, [] { return true; });
            field.click();
            field.handleStroke(refusal.stroke);
            settle();
            EXPECT_TRUE(field.isRecording());
            ASSERT_TRUE(field.showRejection());
            EXPECT_EQ(field.rejectionMessage(), refusal.reason);
            field.handleStroke(choice.stroke);
            settle();
            EXPECT_FALSE(field.isRecording());
            EXPECT_EQ(field.keyCode(), choice.keyCode);
            EXPECT_FALSE(field.showRejection());
            field.disappeared();
        }
    }
    {
        SCOPED_TRACE("Super, then the clash's suggestion");
        // Here the choice comes through applySuggestion: F11 is held, so a conflict with an offer
        // exists before the refused Super press.
        Hold field(kF11, detector, nullptr, [] { return true; });
        field.click();
        ASSERT_TRUE(field.handleStroke(press(kF11)));
        settle();
        ASSERT_FALSE(field.conflicts().isEmpty());
        field.click();
        field.handleStroke(press(kLeftCommand, Mod::kCommand));
        settle();
        // This click ends the capture with the Super reason still shown, so applying the offer is
        // what must clear it.
        field.click();
        ASSERT_TRUE(field.showRejection());
        field.applySuggestion(0);
        EXPECT_NE(field.keyCode(), kF11);
        EXPECT_FALSE(field.showRejection());
    }
}

TEST_F(RecorderFixture, HoldFieldOffersOnlyAKeyItWouldTake)
{
    // The detector's own offer for F11 would carry modifiers; the hold field offers a modifier key
    // instead, here Right Alt.
    probe->taken = {{kF11, 0}};
    Hold field(kRightOption, detector);
    field.click();
    EXPECT_TRUE(field.handleStroke(press(kF11)));
    settle();
    ASSERT_EQ(field.conflicts().size(), 1);
    EXPECT_EQ(field.conflicts().at(0).severity, ConflictSeverity::blocked);
    EXPECT_EQ(field.conflicts().at(0).shortcutDescription, QStringLiteral("F11"));
    // Not the detector's Ctrl+F11: a hold key has no modifiers.
    const QString offered = field.conflictEntries().at(0).toMap().value(QStringLiteral("suggestion")).toString();
    EXPECT_EQ(offered, QStringLiteral("Try Right Alt instead"));
    field.applySuggestion(0);
    EXPECT_EQ(field.keyCode(), kRightOption);
    EXPECT_TRUE(field.conflicts().isEmpty());

    // Modifier keys never clash.
    field.click();
    // 62 is Right Ctrl, a modifier key, and such keys never produce a conflict entry.
    field.handleStroke(press(62, Mod::kControl));
    settle();
    EXPECT_TRUE(field.conflicts().isEmpty());
}

// The monitor sees key events on their way to a window of the application:
// a taken key never reaches the window; everything else does.
TEST_F(RecorderFixture, CaptureSeesKeysOnTheirWayToTheWindow)
{
    // Logs each key press that actually reaches the window, so the test can tell which strokes the
    // capture consumed.
    struct KeyWindow : QWindow {
        QList<int> received;
        void keyPressEvent(QKeyEvent* e) override { received << e->key(); }
    } window;
    HotkeyRecorderViewModel field(kSpace, Mod::kOption, detector);
    field.click();
    // X keycodes: 38 = A, 71 = F5.
    QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0, 0, QStringLiteral("a"));
    QCoreApplication::sendEvent(&window, &a);
    QKeyEvent f5(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier, 71, 0, 0);
    QCoreApplication::sendEvent(&window, &f5);
    settle();
    EXPECT_EQ(window.received, QList<int>{Qt::Key_A});
    EXPECT_EQ(field.keyCode(), kF5);
    EXPECT_FALSE(field.isRecording());

    // With the capture over, nothing is watched any more.
    QCoreApplication::sendEvent(&window, &f5);
    EXPECT_EQ(window.received, (QList<int>{Qt::Key_A, Qt::Key_F5}));
}

} // namespace
