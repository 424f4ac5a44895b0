#pragma once
// Keyboard layouts for tests of key names: switching the layout of the
// test's own X display with setxkbmap, and what us, de and fr print on a few
// keys (stored key codes, the US key place): the letters that move (Y/Z,
// A/Q, W/Z, M), a letter of the layout's own (Ö), one that stays lower case
// when upper-cased (ß), a dead key and a symbol on a digit key.

#include "Shared/KeyCodeTable.h"
#include "support/WaitUntil.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace KeyboardLayouts {

struct KeyCase {
    const char* layout;
    quint16 keyCode;
    const char* label;
};

inline constexpr KeyCase kCases[] = {
    {"us", 6, "Z"},  {"us", 16, "Y"},  {"us", 0, "A"},  {"us", 12, "Q"}, {"us", 46, "M"},
    {"us", 41, ";"},
    {"de", 6, "Y"},  {"de", 16, "Z"},  {"de", 41, "\u00d6"}, {"de", 27, "\u00df"}, {"de", 50, "^"},
    {"de", 12, "Q"},
    {"fr", 12, "A"}, {"fr", 0, "Q"},   {"fr", 13, "Z"}, {"fr", 6, "W"},  {"fr", 41, "M"},
    {"fr", 46, ","}, {"fr", 18, "&"},
};

// Switches the layout of `display` ($DISPLAY when empty) and waits until the
// process's key names have followed: the key at the US Z place prints `zPlace`.
inline bool switchTo(const char* layout, const QString& zPlace, const QString& display = {})
{
    QStringList arguments{QStringLiteral("-layout"), QString::fromLatin1(layout)};
    if (!display.isEmpty())
        arguments << QStringLiteral("-display") << display;
    if (QProcess::execute(QStringLiteral("setxkbmap"), arguments) != 0)
        return false;
    return waitUntil([&] { return KeyCodeTable::keyName(6) == zPlace; }, 10000);
}

// What the US Z place prints under each layout of the table.
inline QString zPlace(const char* layout)
{
    const QString name = QString::fromLatin1(layout);
    return name == QLatin1String("de") ? QStringLiteral("Y") : name == QLatin1String("fr") ? QStringLiteral("W")
                                                                                           : QStringLiteral("Z");
}

} // namespace KeyboardLayouts
