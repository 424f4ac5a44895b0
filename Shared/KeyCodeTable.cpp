#include "Shared/KeyCodeTable.h"

#include "Shared/KeyCodes.h"
#include "Shared/KeyLabels.h"

#include <QHash>

#include <algorithm>
#include <utility>

namespace KeyCodeTable {
namespace {

// {stored key code (the settings file's numbering), Linux evdev code}; keys at the same place on a US keyboard.
constexpr std::pair<quint16, quint16> kPairs[] = {
    {0x00, 30},  // A
    {0x01, 31},  // S
    {0x02, 32},  // D
    {0x03, 33},  // F
    {0x04, 35},  // H
    {0x05, 34},  // G
    {0x06, 44},  // Z
    {0x07, 45},  // X
    {0x08, 46},  // C
    {0x09, 47},  // V
    {0x0A, 86},  // ISO section / 102nd key
    {0x0B, 48},  // B
    {0x0C, 16},  // Q
    {0x0D, 17},  // W
    {0x0E, 18},  // E
    {0x0F, 19},  // R
    {0x10, 21},  // Y
    {0x11, 20},  // T
    {0x12, 2},   // 1
    {0x13, 3},   // 2
    {0x14, 4},   // 3
    {0x15, 5},   // 4
    {0x16, 7},   // 6
    {0x17, 6},   // 5
    {0x18, 13},  // =
    {0x19, 10},  // 9
    {0x1A, 8},   // 7
    {0x1B, 12},  // -
    {0x1C, 9},   // 8
    {0x1D, 11},  // 0
    {0x1E, 27},  // ]
    {0x1F, 24},  // O
    {0x20, 22},  // U
    {0x21, 26},  // [
    {0x22, 23},  // I
    {0x23, 25},  // P
    {0x24, 28},  // Return
    {0x25, 38},  // L
    {0x26, 36},  // J
    {0x27, 40},  // '
    {0x28, 37},  // K
    {0x29, 39},  // ;
    {0x2A, 43},  // backslash
    {0x2B, 51},  // ,
    {0x2C, 53},  // /
    {0x2D, 49},  // N
    {0x2E, 50},  // M
    {0x2F, 52},  // .
    {0x30, 15},  // Tab
    {0x31, 57},  // Space
    {0x32, 41},  // `
    {0x33, 14},  // Delete (backspace)
    {0x35, 1},   // Escape
    {0x36, 126}, // Right Super
    {0x37, 125}, // Left Super
    {0x38, 42},  // Left Shift
    {0x39, 58},  // Caps Lock
    {0x3A, 56},  // Left Alt
    {0x3B, 29},  // Left Ctrl
    {0x3C, 54},  // Right Shift
    {0x3D, 100}, // Right Alt
    {0x3E, 97},  // Right Ctrl
    {0x40, 187}, // F17
    {0x41, 83},  // keypad .
    {0x43, 55},  // keypad *
    {0x45, 78},  // keypad +
    {0x47, 69},  // keypad Clear = Num Lock position
    {0x48, 115}, // volume up
    {0x49, 114}, // volume down
    {0x4A, 113}, // mute
    {0x4B, 98},  // keypad /
    {0x4C, 96},  // keypad Enter
    {0x4E, 74},  // keypad -
    {0x4F, 188}, // F18
    {0x50, 189}, // F19
    {0x51, 117}, // keypad =
    {0x52, 82},  // keypad 0
    {0x53, 79},  // keypad 1
    {0x54, 80},  // keypad 2
    {0x55, 81},  // keypad 3
    {0x56, 75},  // keypad 4
    {0x57, 76},  // keypad 5
    {0x58, 77},  // keypad 6
    {0x59, 71},  // keypad 7
    {0x5A, 190}, // F20
    {0x5B, 72},  // keypad 8
    {0x5C, 73},  // keypad 9
    {0x60, 63},  // F5
    {0x61, 64},  // F6
    {0x62, 65},  // F7
    {0x63, 61},  // F3
    {0x64, 66},  // F8
    {0x65, 67},  // F9
    {0x67, 87},  // F11
    {0x69, 183}, // F13
    {0x6A, 186}, // F16
    {0x6B, 184}, // F14
    {0x6D, 68},  // F10
    {0x6F, 88},  // F12
    {0x71, 185}, // F15
    {0x72, 110}, // Help = Insert position
    {0x73, 102}, // Home
    {0x74, 104}, // Page Up
    {0x75, 111}, // Forward Delete
    {0x76, 62},  // F4
    {0x77, 107}, // End
    {0x78, 60},  // F2
    {0x79, 109}, // Page Down
    {0x7A, 59},  // F1
    {0x7B, 105}, // Left
    {0x7C, 106}, // Right
    {0x7D, 108}, // Down
    {0x7E, 103}, // Up
    {0x5D, 124}, // JIS Yen
};

template<typename F>
std::optional<quint16> find(F&& match, bool wantMac)
{
    for (const auto& pair : kPairs) {
        if (match(pair))
            return wantMac ? pair.first : pair.second;
    }
    return std::nullopt;
}

// The US layout's characters of the character keys.
const QHash<quint16, QChar>& usCharacters()
{
    static const QHash<quint16, QChar> characters{
        {0, u'a'},  {1, u's'},  {2, u'd'},  {3, u'f'},  {4, u'h'},  {5, u'g'},  {6, u'z'},
        {7, u'x'},  {8, u'c'},  {9, u'v'},  {11, u'b'}, {12, u'q'}, {13, u'w'}, {14, u'e'},
        {15, u'r'}, {16, u'y'}, {17, u't'}, {18, u'1'}, {19, u'2'}, {20, u'3'}, {21, u'4'},
        {22, u'6'}, {23, u'5'}, {24, u'='}, {25, u'9'}, {26, u'7'}, {27, u'-'}, {28, u'8'},
        {29, u'0'}, {31, u'o'}, {32, u'u'}, {34, u'i'}, {35, u'p'}, {37, u'l'}, {38, u'j'},
        {40, u'k'}, {41, u';'}, {43, u','}, {45, u'n'}, {46, u'm'}, {47, u'.'}, {50, u'`'},
    };
    return characters;
}

} // namespace

std::optional<quint8> xKeyCode(quint16 mac)
{
    const auto evdev = find([mac](const auto& p) { return p.first == mac; }, false);
    if (!evdev || *evdev + kEvdevOffset > 255)
        return std::nullopt;
    return static_cast<quint8>(*evdev + kEvdevOffset);
}

std::optional<quint16> macKeyCode(quint8 x)
{
    if (x < kEvdevOffset)
        return std::nullopt;
    const quint16 evdev = x - kEvdevOffset;
    return find([evdev](const auto& p) { return p.second == evdev; }, true);
}

QString keyName(quint16 keyCode)
{
    static const QHash<quint16, QString> named{
        {KeyCodes::kEnter, QStringLiteral("Enter")},
        {KeyCodes::kTab, QStringLiteral("Tab")},
        {KeyCodes::kSpace, QStringLiteral("Space")},
        {KeyCodes::kBackspace, QStringLiteral("Backspace")},
        {KeyCodes::kEscape, QStringLiteral("Escape")},
        {KeyCodes::kRightSuper, QStringLiteral("Right Super")},
        {KeyCodes::kLeftSuper, QStringLiteral("Left Super")},
        {KeyCodes::kLeftShift, QStringLiteral("Left Shift")},
        {KeyCodes::kCapsLock, QStringLiteral("Caps Lock")},
        {KeyCodes::kLeftAlt, QStringLiteral("Left Alt")},
        {KeyCodes::kLeftCtrl, QStringLiteral("Left Ctrl")},
        {KeyCodes::kRightShift, QStringLiteral("Right Shift")},
        {KeyCodes::kRightAlt, QStringLiteral("Right Alt")},
        {KeyCodes::kRightCtrl, QStringLiteral("Right Ctrl")},
        {KeyCodes::kFn, QStringLiteral("Fn")},
        {KeyCodes::kF1, QStringLiteral("F1")},
        {KeyCodes::kF2, QStringLiteral("F2")},
        {KeyCodes::kF3, QStringLiteral("F3")},
        {KeyCodes::kF4, QStringLiteral("F4")},
        {KeyCodes::kF5, QStringLiteral("F5")},
        {KeyCodes::kF6, QStringLiteral("F6")},
        {KeyCodes::kF7, QStringLiteral("F7")},
        {KeyCodes::kF8, QStringLiteral("F8")},
        {KeyCodes::kF9, QStringLiteral("F9")},
        {KeyCodes::kF10, QStringLiteral("F10")},
        {KeyCodes::kF11, QStringLiteral("F11")},
        {KeyCodes::kF12, QStringLiteral("F12")},
    };
    if (const auto it = named.constFind(keyCode); it != named.constEnd())
        return *it;
    if (const auto it = usCharacters().constFind(keyCode); it != usCharacters().constEnd()) {
        // A shortcut is pressed where the layout prints its character, not where a US keyboard does.
        const QString layout = KeyLabels::instance().label(keyCode).value_or(QString(*it));
        if (!layout.isEmpty())
            return characterLabel(layout);
    }
    return QStringLiteral("Key %1").arg(keyCode);
}

QList<quint16> characterKeys()
{
    QList<quint16> keys = usCharacters().keys();
    std::sort(keys.begin(), keys.end());
    return keys;
}

QString characterLabel(const QString& character)
{
    const QString upper = character.toUpper();
    return upper.size() == character.size() ? upper : character;
}

} // namespace KeyCodeTable
