#pragma once
// Modifier bits of a stored shortcut (the settings file's flag bits) and the default
// shortcut, for both programs and every layer that reads a shortcut.

#include "Shared/KeyCodes.h"

#include <QString>

namespace KeyModifiers {

inline constexpr quint64 kCapsLock = 0x10000;
inline constexpr quint64 kShift = 0x20000;
inline constexpr quint64 kControl = 0x40000;
inline constexpr quint64 kOption = 0x80000;
inline constexpr quint64 kCommand = 0x100000;
// The four a shortcut can hold; Caps Lock never counts.
inline constexpr quint64 kMask = kShift | kControl | kOption | kCommand;

inline constexpr quint16 kSpaceKeyCode = KeyCodes::kSpace;
inline constexpr quint16 kRightOptionKeyCode = KeyCodes::kRightAlt;

// Alt+Space toggles; Right Alt is the hold-to-talk key.
inline constexpr quint16 kDefaultKeyCode = kSpaceKeyCode;
inline constexpr quint64 kDefaultModifiers = kOption;
inline constexpr quint16 kDefaultHoldToTalkKeyCode = kRightOptionKeyCode;

// The PC names of the bits present, each followed by "+", in the order Ctrl,
// Alt, Shift, Super ("Ctrl+Alt+"), so the key's name can follow; other bits
// are ignored.
QString modifierDescription(quint64 flags);

} // namespace KeyModifiers
