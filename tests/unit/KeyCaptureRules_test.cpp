// What each of the four key recorders makes of one key event: the toggle
// shortcut and the hold key, in the Settings form and in the onboarding.

#include "Shared/KeyCaptureRules.h"
#include "Shared/KeyCodes.h"
#include "Shared/KeyModifiers.h"

#include <gtest/gtest.h>

namespace {
namespace Mod = KeyModifiers;
using namespace KeyCodes;
using KeyCaptureRules::Decision;
using KeyCaptureRules::Recorder;
using KeyCaptureRules::Verdict;

constexpr quint16 kA = 0;
constexpr quint16 kK = 40;

KeyStroke::Stroke press(quint16 key, quint64 flags = 0) { return {key, flags, true}; }
KeyStroke::Stroke release(quint16 key, quint64 flags = 0) { return {key, flags, false}; }
KeyStroke::Stroke altGr(bool down) { return {kRightAlt, down ? Mod::kOption : 0, down, true}; }

const Decision pass{};
const Decision cancel{Verdict::cancel};
const Decision cancelTaken{Verdict::cancel, true}; // the Settings window's Escape would close the form
const Decision bare{Verdict::ignore, false, 0, true}; // "Include at least one modifier"
Decision take(quint64 modifiers = 0) { return {Verdict::accept, true, modifiers}; }
const Decision holdKey{Verdict::accept}; // a modifier key: chosen, and it goes on to the window
const Decision superKey{Verdict::refuseSuper};
const Decision typingKey{Verdict::refuseRegular};
const Decision altGrKey{Verdict::refuseAltGr};

TEST(KeyCaptureRules, WhatEachRecorderMakesOfEachKey)
{
    struct Row {
        const char* what;
        KeyStroke::Stroke stroke;
        // Settings shortcut, Settings hold key, onboarding shortcut, onboarding hold key.
        Decision settingsShortcut, settingsHoldKey, onboardingShortcut, onboardingHoldKey;
    };
    const quint64 ctrlAlt = Mod::kControl | Mod::kOption;
    const Row rows[] = {
        // An ordinary key: a shortcut needs a modifier; a hold key would type.
        {"A", press(kA), bare, typingKey, bare, typingKey},
        {"Ctrl+Alt+A", press(kA, ctrlAlt), take(ctrlAlt), typingKey, take(ctrlAlt), typingKey},
        {"Enter", press(kEnter), bare, typingKey, bare, typingKey},
        {"Super+Space", press(kSpace, Mod::kCommand), take(Mod::kCommand), typingKey, take(Mod::kCommand), typingKey},
        {"Shift+K with Caps Lock on", press(kK, Mod::kShift | Mod::kCapsLock), take(Mod::kShift), typingKey,
         take(Mod::kShift), typingKey},
        {"Ctrl+A let go", release(kA, Mod::kControl), pass, pass, pass, pass},
        // No key clears a choice: Backspace and Delete are keys like any other.
        {"Backspace", press(kBackspace), bare, typingKey, bare, typingKey},
        {"Ctrl+Delete", press(kDelete, Mod::kControl), take(Mod::kControl), typingKey, take(Mod::kControl),
         typingKey},
        // Function keys: alone they are a Settings shortcut but not an onboarding one; always a hold key.
        {"F5", press(kF5), take(), take(), bare, take()},
        {"Ctrl+F6", press(kF6, Mod::kControl), take(Mod::kControl), take(), take(Mod::kControl), take()},
        {"F5 let go", release(kF5), pass, pass, pass, pass},
        // Escape cancels every capture; the Settings fields take it from their window (whose
        // Escape would close the form); with a modifier it is a shortcut like any key.
        {"Escape", press(kEscape), cancelTaken, cancelTaken, cancel, cancel},
        // The hold-key field cancels on Escape whatever is held; Settings takes it there too.
        {"Shift+Escape", press(kEscape, Mod::kShift), take(Mod::kShift), cancelTaken, take(Mod::kShift), cancel},
        // Modifier keys: never a shortcut on their own; Shift, Ctrl and Alt are hold keys.
        {"Right Alt pressed", press(kRightAlt, Mod::kOption), pass, holdKey, pass, holdKey},
        {"left Ctrl pressed", press(kLeftCtrl, Mod::kControl), pass, holdKey, pass, holdKey},
        {"right Shift pressed with Super held", press(kRightShift, Mod::kShift | Mod::kCommand), pass, holdKey,
         pass, holdKey},
        {"Shift let go, nothing held", release(kLeftShift), pass, pass, pass, pass},
        {"Shift let go, Ctrl held", release(kLeftShift, Mod::kControl), pass, holdKey, pass, holdKey},
        // Only the Settings field counts a held Super after the change.
        {"Shift let go, Super held", release(kLeftShift, Mod::kCommand), pass, holdKey, pass, pass},
        {"left Super pressed", press(kLeftSuper, Mod::kCommand), pass, superKey, pass, superKey},
        {"right Super let go", release(kRightSuper), pass, superKey, pass, superKey},
        {"Right Alt that is AltGr", altGr(true), pass, altGrKey, pass, altGrKey},
        {"AltGr let go", altGr(false), pass, altGrKey, pass, altGrKey},
        {"Caps Lock", press(kCapsLock, Mod::kCapsLock), pass, pass, pass, pass},
        {"Fn", press(kFn), pass, pass, pass, pass},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::pair<Recorder, Decision> expected[] = {
            {Recorder::settingsShortcut, row.settingsShortcut},
            {Recorder::settingsHoldKey, row.settingsHoldKey},
            {Recorder::onboardingShortcut, row.onboardingShortcut},
            {Recorder::onboardingHoldKey, row.onboardingHoldKey},
        };
        for (const auto& [recorder, decision] : expected) {
            SCOPED_TRACE(int(recorder));
            const Decision got = KeyCaptureRules::classify(row.stroke, recorder);
            EXPECT_EQ(int(got.verdict), int(decision.verdict));
            EXPECT_EQ(got.consume, decision.consume);
            EXPECT_EQ(got.modifiers, decision.modifiers);
            EXPECT_EQ(got.needsModifier, decision.needsModifier);
        }
    }
}

TEST(KeyCaptureRules, HoldKeyStartsFromRightAltUnlessItIsAltGr)
{
    EXPECT_EQ(KeyCaptureRules::defaultHoldKey(false), kRightAlt);
    EXPECT_EQ(KeyCaptureRules::defaultHoldKey(true), kRightCtrl);
}

} // namespace
