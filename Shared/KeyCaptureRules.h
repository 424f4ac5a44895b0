#pragma once
// What a key recorder makes of one key event during capture, for all four
// recorders of both programs: the Settings form's toggle-shortcut and hold-key
// fields, the onboarding's shortcut sheet and its hold-to-talk page. Pure:
// the caller decides what to show and when.
//
// Toggle shortcut: a press of a key other than a modifier key, with at least
// one of Shift, Ctrl, Alt or Super held (Caps Lock never counts). The Settings
// field also takes F1-F12 alone; the onboarding sheet does not. Escape alone
// cancels; the Settings fields take it from their window (whose Escape would
// close the form), the onboarding leaves it to the sheet's Cancel.
// Hold key: a Shift, Ctrl or Alt key of either side, or F1-F12; Super and
// ordinary keys are refused with their reasons, and so is Right Alt where the
// layout makes it AltGr (it types characters there, so holding it to type "@"
// would start a recording). A Shift, Ctrl or Alt key counts
// while a modifier is down after its change: on its press, and on its release
// while another is still held (the Settings field counts a held Super there
// too, the onboarding page only Shift, Ctrl and Alt). Escape cancels here too.

#include "Shared/KeyCodes.h"
#include "Shared/KeyStroke.h"

#include <QString>

namespace KeyCaptureRules {

enum class Recorder {
    settingsShortcut,
    settingsHoldKey,
    onboardingShortcut,
    onboardingHoldKey,
};

enum class Verdict {
    ignore,        // nothing happens; capture goes on
    accept,        // the stroke becomes the shortcut or the hold key
    cancel,        // Escape: capture ends, the old choice stays
    refuseSuper,   // a Super key as hold key
    refuseAltGr,   // Right Alt that is AltGr on this layout, as hold key
    refuseRegular, // a key that types, as hold key
};

struct Decision {
    Verdict verdict = Verdict::ignore;
    // The event is taken (no window sees it): an accepted shortcut or function
    // key, or the Settings fields' Escape.
    bool consume = false;
    // An accepted shortcut's modifier bits (Shift, Ctrl, Alt, Super only); 0 for a hold key.
    quint64 modifiers = 0;
    // A shortcut recorder's key that would count with a modifier held: the
    // recorder says so (kNoModifierRejection) and listens on.
    bool needsModifier = false;

    friend bool operator==(const Decision&, const Decision&) = default;
};

Decision classify(const KeyStroke::Stroke& stroke, Recorder recorder);

// The key a hold-to-talk choice starts from: Right Alt, or Right Ctrl where
// Right Alt is AltGr.
quint16 defaultHoldKey(bool rightAltIsAltGr);

// Why a key alone is no toggle shortcut, said by both shortcut recorders.
inline const QString kNoModifierRejection = QStringLiteral("Include at least one modifier (Alt, Super, Ctrl, or Shift)");

// Why AltGr is refused, shown by both hold-key recorders.
inline const QString kAltGrRejection = QStringLiteral(
    "Right Alt is AltGr on this keyboard layout: it types characters such as @ and \u20ac. Use Right Ctrl or another key.");

} // namespace KeyCaptureRules
