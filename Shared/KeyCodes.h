#pragma once
// Named key codes (the stored shortcut's key codes, the settings file's numbering)
// of the keys the shortcut rules and key names single out, by their PC names.

#include <QtGlobal>

namespace KeyCodes {

inline constexpr quint16 kEnter = 36;
inline constexpr quint16 kTab = 48;
inline constexpr quint16 kSpace = 49;
inline constexpr quint16 kBackspace = 51;
inline constexpr quint16 kEscape = 53;
inline constexpr quint16 kDelete = 117; // deletes to the right
inline constexpr quint16 kInsert = 114;
inline constexpr quint16 kHome = 115;
inline constexpr quint16 kPageUp = 116;
inline constexpr quint16 kEnd = 119;
inline constexpr quint16 kPageDown = 121;

inline constexpr quint16 kRightSuper = 54;
inline constexpr quint16 kLeftSuper = 55;
inline constexpr quint16 kLeftShift = 56;
inline constexpr quint16 kCapsLock = 57;
inline constexpr quint16 kLeftAlt = 58;
inline constexpr quint16 kLeftCtrl = 59;
inline constexpr quint16 kRightShift = 60;
inline constexpr quint16 kRightAlt = 61;
inline constexpr quint16 kRightCtrl = 62;
inline constexpr quint16 kFn = 63;

inline constexpr quint16 kF1 = 122;
inline constexpr quint16 kF2 = 120;
inline constexpr quint16 kF3 = 99;
inline constexpr quint16 kF4 = 118;
inline constexpr quint16 kF5 = 96;
inline constexpr quint16 kF6 = 97;
inline constexpr quint16 kF7 = 98;
inline constexpr quint16 kF8 = 100;
inline constexpr quint16 kF9 = 101;
inline constexpr quint16 kF10 = 109;
inline constexpr quint16 kF11 = 103;
inline constexpr quint16 kF12 = 111;

inline constexpr quint16 kLeftArrow = 123;
inline constexpr quint16 kRightArrow = 124;
inline constexpr quint16 kDownArrow = 125;
inline constexpr quint16 kUpArrow = 126;

} // namespace KeyCodes
