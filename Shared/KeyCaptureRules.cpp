#include "Shared/KeyCaptureRules.h"

#include "Shared/KeyModifiers.h"

namespace KeyCaptureRules {
namespace {

Decision classifyShortcut(const KeyStroke::Stroke& stroke, Recorder recorder)
{
    // Presses only, and never a modifier key on its own: Shift, Ctrl, Alt or
    // Super pressed alone is not a shortcut (it would swallow the modifier).
    if (!stroke.press || KeyStroke::isModifierKey(stroke.keyCode))
        return {};
    const quint64 modifiers = stroke.flags & KeyModifiers::kMask;
    if (modifiers != 0)
        return {Verdict::accept, true, modifiers};
    if (recorder == Recorder::settingsShortcut && KeyStroke::isFunctionKey(stroke.keyCode))
        return {Verdict::accept, true, 0};
    // Escape alone ends the capture. The Settings field takes it, or the
    // window would close and drop the form's other edits; the sheet's Cancel
    // answers it in the onboarding.
    if (stroke.keyCode == KeyCodes::kEscape)
        return {Verdict::cancel, recorder == Recorder::settingsShortcut, 0};
    return {Verdict::ignore, false, 0, true};
}

Decision classifyHoldKey(const KeyStroke::Stroke& stroke, Recorder recorder)
{
    const quint16 k = stroke.keyCode;
    if (KeyStroke::isModifierKey(k)) {
        // Modifier keys always go on to the window.
        if (KeyStroke::isCommandKey(k))
            return {Verdict::refuseSuper};
        if (stroke.altGr)
            return {Verdict::refuseAltGr};
        const quint64 counted = recorder == Recorder::settingsHoldKey
                                    ? KeyModifiers::kMask
                                    : KeyModifiers::kShift | KeyModifiers::kControl | KeyModifiers::kOption;
        if (KeyStroke::isHoldModifierKey(k) && (stroke.flags & counted))
            return {Verdict::accept};
        return {};
    }
    if (!stroke.press)
        return {};
    if (k == KeyCodes::kEscape)
        return {Verdict::cancel, recorder == Recorder::settingsHoldKey};
    if (KeyStroke::isFunctionKey(k))
        return {Verdict::accept, true};
    return {Verdict::refuseRegular};
}

} // namespace

Decision classify(const KeyStroke::Stroke& stroke, Recorder recorder)
{
    switch (recorder) {
    case Recorder::settingsShortcut:
    case Recorder::onboardingShortcut: return classifyShortcut(stroke, recorder);
    case Recorder::settingsHoldKey:
    case Recorder::onboardingHoldKey: return classifyHoldKey(stroke, recorder);
    }
    return {};
}

quint16 defaultHoldKey(bool rightAltIsAltGr) { return rightAltIsAltGr ? KeyCodes::kRightCtrl : KeyCodes::kRightAlt; }

} // namespace KeyCaptureRules
