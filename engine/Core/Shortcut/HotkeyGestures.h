#pragma once
// The shortcut rules on their own: which key events are a toggle press, a
// hold-to-talk press or release, or a cancel, and which are swallowed. Pure
// over virtual key codes and modifier bits, so the rules are table-tested
// apart from the X server.

#include "Shared/KeyCodes.h"
#include "Shared/KeyModifiers.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace HotkeyGestures {

inline constexpr quint16 kEscapeKeyCode = KeyCodes::kEscape;
// Key-downs of the watched keys logged in full after launch.
inline constexpr qint64 kVerboseKeyEventCount = 20;

// Right/Left Super, Left Shift, Caps Lock, Left Alt, Left Ctrl,
// Right Shift, Right Alt, Right Ctrl, fn.
bool isModifierKey(quint16 keyCode);

enum class EventType { keyDown, keyUp, flagsChanged };

struct KeyEvent {
    EventType type;
    quint16 keyCode;
    quint64 flags = 0;
    // For flagsChanged: whether the key went down.
    bool down = true;
};

struct Config {
    quint16 keyCode = KeyModifiers::kDefaultKeyCode;
    quint64 modifierFlags = KeyModifiers::kDefaultModifiers;
    bool holdToTalk = false;
    quint16 holdToTalkKeyCode = KeyModifiers::kDefaultHoldToTalkKeyCode;
    bool isRecording = false;
};

struct State {
    bool holdActive = false;
    // Escape cancelled a hold: the hold key counts for nothing until it is released.
    bool holdIgnoredUntilRelease = false;
    qint64 eventCount = 0;
};

enum class Call { trigger, release, cancel };

struct Outcome {
    bool swallow = false;
    std::vector<Call> calls;
    QStringList log;
};

Outcome handle(const Config& config, State& state, const KeyEvent& event);

} // namespace HotkeyGestures
