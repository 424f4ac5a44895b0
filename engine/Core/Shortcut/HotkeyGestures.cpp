#include "Core/Shortcut/HotkeyGestures.h"

#include "Shared/KeyCodeTable.h"
#include "Shared/KeyModifiers.h"

namespace HotkeyGestures {

using KeyCodeTable::keyName;
using KeyModifiers::kOption;
using KeyModifiers::kSpaceKeyCode;
using KeyModifiers::modifierDescription;

bool isModifierKey(quint16 keyCode)
{
    return keyCode >= 54 && keyCode <= 63;
}

namespace {

QString holdLine(quint16 key, bool pressed)
{
    return QStringLiteral("*** HOLD-TO-TALK: %1 %2 ***")
        .arg(keyName(key), pressed ? QStringLiteral("pressed — starting") : QStringLiteral("released — stopping"));
}

Outcome modifierHoldKey(const Config& config, State& state, const KeyEvent& event)
{
    Outcome out; // a modifier key is watched, never swallowed
    if (event.keyCode != config.holdToTalkKeyCode)
        return out;
    if (event.down) {
        if (state.holdIgnoredUntilRelease || state.holdActive)
            return out;
        out.log << holdLine(event.keyCode, true);
        state.holdActive = true;
        out.calls.push_back(Call::trigger);
    } else if (state.holdIgnoredUntilRelease) {
        state.holdIgnoredUntilRelease = false;
    } else if (state.holdActive) {
        out.log << holdLine(event.keyCode, false);
        state.holdActive = false;
        out.calls.push_back(Call::release);
    }
    return out;
}

} // namespace

Outcome handle(const Config& config, State& state, const KeyEvent& event)
{
    Outcome out;
    const bool holdIsModifier = isModifierKey(config.holdToTalkKeyCode);
    const bool plainHold = config.holdToTalk && !holdIsModifier;

    if (event.type == EventType::flagsChanged) {
        if (config.holdToTalk && holdIsModifier)
            return modifierHoldKey(config, state, event);
        return out;
    }

    if (event.type == EventType::keyUp) {
        if (plainHold && event.keyCode == config.holdToTalkKeyCode) {
            if (state.holdIgnoredUntilRelease) {
                // Its press was swallowed, so its release is too.
                state.holdIgnoredUntilRelease = false;
                out.swallow = true;
            } else if (state.holdActive) {
                out.log << holdLine(event.keyCode, false);
                state.holdActive = false;
                out.calls.push_back(Call::release);
                out.swallow = true;
            }
        }
        return out;
    }

    // Key down.
    ++state.eventCount;
    const quint64 pressed = event.flags & KeyModifiers::kMask;
    const bool keyMatch = event.keyCode == config.keyCode;
    const bool modMatch = pressed == config.modifierFlags;
    // Only the presses this tap acts on are ever named in the log: typed text never is.
    const bool watchedKey = (keyMatch && modMatch) || event.keyCode == kEscapeKeyCode
        || (config.holdToTalk && event.keyCode == config.holdToTalkKeyCode);
    if (watchedKey
        && (state.eventCount <= kVerboseKeyEventCount
            || (event.keyCode == kSpaceKeyCode && (event.flags & kOption)))) {
        out.log << QStringLiteral("KeyEvent #%1: key=%2(%3) mods=%4 | Expected: key=%5 mods=%6 | Match: keyMatch=%7 modMatch=%8")
                       .arg(state.eventCount)
                       .arg(event.keyCode)
                       .arg(keyName(event.keyCode), modifierDescription(pressed))
                       .arg(config.keyCode)
                       .arg(modifierDescription(config.modifierFlags),
                            keyMatch ? QStringLiteral("true") : QStringLiteral("false"),
                            modMatch ? QStringLiteral("true") : QStringLiteral("false"));
    }

    if (event.keyCode == kEscapeKeyCode && config.isRecording) {
        out.log << QStringLiteral("*** ESCAPE PRESSED DURING RECORDING — CANCELLING ***");
        if (state.holdActive)
            state.holdIgnoredUntilRelease = true;
        state.holdActive = false;
        out.calls.push_back(Call::cancel);
        out.swallow = true;
        return out;
    }

    if (plainHold && event.keyCode == config.holdToTalkKeyCode && pressed == 0) {
        out.swallow = true;
        if (state.holdActive || state.holdIgnoredUntilRelease)
            return out; // key repeat
        out.log << holdLine(event.keyCode, true);
        state.holdActive = true;
        out.calls.push_back(Call::trigger);
        return out;
    }

    if (keyMatch && modMatch) {
        out.log << QStringLiteral("*** HOTKEY TRIGGERED! ***");
        out.calls.push_back(Call::trigger);
        out.swallow = true;
    }
    return out;
}

} // namespace HotkeyGestures
