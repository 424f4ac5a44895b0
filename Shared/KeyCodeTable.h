#pragma once
// Stored shortcuts keep the settings file's key codes; the X server speaks in
// its own keycodes (Linux evdev code + 8). One table maps the two both ways.

#include <QList>
#include <QString>
#include <optional>

namespace KeyCodeTable {

// The X keycode of a virtual key code; none for a key this keyboard model lacks (e.g. fn).
std::optional<quint8> xKeyCode(quint16 macKeyCode);
// The virtual key code of an X keycode; none for a key outside the table.
std::optional<quint16> macKeyCode(quint8 xKeyCode);

// The display name of a virtual key code: the keys with a PC name keep it
// (Enter, Backspace, Right Alt, Left Super, F5); a character key reads as the
// active layout prints it, upper-cased (KeyLabels; the US layout's character
// while no layout is known); else "Key <code>".
QString keyName(quint16 macKeyCode);

// The character keys named by the layout, in the settings file's numbering.
QList<quint16> characterKeys();
// A layout's character for a key as names show it: upper case where that is
// one character too (so "ß" stays), else as it is.
QString characterLabel(const QString& character);

// X keycodes are evdev codes shifted by this much.
inline constexpr int kEvdevOffset = 8;

} // namespace KeyCodeTable
