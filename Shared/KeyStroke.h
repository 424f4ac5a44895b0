#pragma once
// A key press or release seen in one of our own windows, in the stored
// shortcut's terms: the virtual key code (from the X keycode, so left and
// right modifiers and AltGr layouts are told apart by the key's place, not by
// its symbol) and the 0x20000/0x40000/0x80000/0x100000 modifier bits held
// once the event has taken effect. Both programs' shortcut recorders use it.

#include "Shared/KeyCodes.h"

#include <QtGlobal>
#include <qnamespace.h>
#include <array>
#include <optional>

namespace KeyStroke {

struct Stroke {
    quint16 keyCode = 0;
    // Modifier bits after the event: a modifier key's own bit is set on its
    // press and cleared on its release.
    quint64 flags = 0;
    bool press = true;
    // The key is AltGr in the keyboard layout (ISO_Level3_Shift: Right Alt
    // on German, French, Nordic ... layouts), so it types characters.
    bool altGr = false;
};

// X keycode (the event's native scan code) and the modifiers the event
// carries (X reports the state from before the event); `qtKey` is the key
// the layout makes of it (Qt::Key_AltGr marks AltGr). None for a key outside
// the key-code table.
std::optional<Stroke> fromNative(quint32 nativeScanCode, Qt::KeyboardModifiers modifiers, bool press, int qtKey = 0);

// Shift, Control, Alt and Super (Meta) as the four stored bits.
quint64 flagsFromQt(Qt::KeyboardModifiers modifiers);
// The bit a Shift, Ctrl, Alt or Super key sets; 0 for any other key.
quint64 modifierBit(quint16 keyCode);

// The keys that change modifier state (the six below, both Super keys, Caps Lock, fn).
bool isModifierKey(quint16 keyCode);

// Left and right Shift, Ctrl and Alt: what a hold key may be besides F1-F12.
inline constexpr std::array<quint16, 6> kHoldModifierKeys{KeyCodes::kLeftShift, KeyCodes::kRightShift,
                                                          KeyCodes::kLeftCtrl,  KeyCodes::kRightCtrl,
                                                          KeyCodes::kLeftAlt,   KeyCodes::kRightAlt};
inline constexpr std::array<quint16, 2> kCommandKeys{KeyCodes::kLeftSuper, KeyCodes::kRightSuper};
// F1 to F12.
inline constexpr std::array<quint16, 12> kFunctionKeys{
    KeyCodes::kF1, KeyCodes::kF2, KeyCodes::kF3, KeyCodes::kF4,  KeyCodes::kF5,  KeyCodes::kF6,
    KeyCodes::kF7, KeyCodes::kF8, KeyCodes::kF9, KeyCodes::kF10, KeyCodes::kF11, KeyCodes::kF12};

bool isHoldModifierKey(quint16 keyCode);
bool isCommandKey(quint16 keyCode);
bool isFunctionKey(quint16 keyCode);

} // namespace KeyStroke
