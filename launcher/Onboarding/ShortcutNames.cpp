#include "launcher/Onboarding/ShortcutNames.h"

#include "Shared/KeyCodeTable.h"
#include "Shared/KeyModifiers.h"

#include <QStringList>

namespace ShortcutNames {
namespace {

// Return, Tab, Space, Delete, Escape and the 42 keys of the US character table.
bool hasWordName(quint16 code)
{
    switch (code) {
    case 36: case 48: case 49: case 51: case 53: return true;
    case 10: case 30: case 33: case 39: case 42: case 44: return false;
    default: return code <= 50;
    }
}

} // namespace

QString displayString(quint16 keyCode, quint64 modifiers)
{
    QStringList words;
    if (modifiers & KeyModifiers::kControl)
        words << QStringLiteral("Control");
    if (modifiers & KeyModifiers::kOption)
        words << QStringLiteral("Option");
    if (modifiers & KeyModifiers::kShift)
        words << QStringLiteral("Shift");
    if (modifiers & KeyModifiers::kCommand)
        words << QStringLiteral("Command");
    words << (hasWordName(keyCode) ? KeyCodeTable::keyName(keyCode) : QStringLiteral("Key %1").arg(keyCode));
    return words.join(QStringLiteral(" + "));
}

QString holdKeyName(quint16 keyCode)
{
    if (modifierKeyCodes().contains(keyCode) || commandKeyCodes().contains(keyCode)
        || functionKeyCodes().contains(keyCode))
        return KeyCodeTable::keyName(keyCode);
    return QStringLiteral("Key %1").arg(keyCode);
}

const QList<quint16>& modifierKeyCodes()
{
    static const QList<quint16> codes{56, 60, 58, 61, 59, 62};
    return codes;
}

const QList<quint16>& commandKeyCodes()
{
    static const QList<quint16> codes{55, 54};
    return codes;
}

const QList<quint16>& functionKeyCodes()
{
    static const QList<quint16> codes{122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111};
    return codes;
}

} // namespace ShortcutNames
