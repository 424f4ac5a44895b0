#pragma once
// Stored shortcuts keep the settings file's key codes; the X server speaks in
// its own keycodes (Linux evdev code + 8). One table maps the two both ways.

#include <QString>
#include <optional>

namespace KeyCodeTable {

// The X keycode of a virtual key code; none for a key this keyboard model lacks (e.g. fn).
std::optional<quint8> xKeyCode(quint16 macKeyCode);
// The virtual key code of an X keycode; none for a key outside the table.
std::optional<quint16> macKeyCode(quint8 xKeyCode);

// The display name of a virtual key code as a PC keyboard prints it (Enter,
// Backspace, Right Alt, Left Super), else the US layout character in upper
// case, else "Key <code>".
QString keyName(quint16 macKeyCode);

// X keycodes are evdev codes shifted by this much.
inline constexpr int kEvdevOffset = 8;

} // namespace KeyCodeTable
