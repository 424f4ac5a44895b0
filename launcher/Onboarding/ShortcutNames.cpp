#include "launcher/Onboarding/ShortcutNames.h"

#include "Shared/KeyCodeTable.h"
#include "Shared/KeyCodes.h"
#include "Shared/KeyModifiers.h"
#include "Shared/KeyStroke.h"

#include <QStringList>

namespace ShortcutNames {
namespace {

// Enter, Tab, Space, Backspace, Escape and the 42 keys of the US character table.
bool hasWordName(quint16 code)
{
    switch (code) {
    case KeyCodes::kEnter: case KeyCodes::kTab: case KeyCodes::kSpace: case KeyCodes::kBackspace:
    case KeyCodes::kEscape: return true;
    case 10: case 30: case 33: case 39: case 42: case 44: return false;
    default: return code <= 50;
    }
}

} // namespace

QString displayString(quint16 keyCode, quint64 modifiers)
{
    QStringList words;
    if (modifiers & KeyModifiers::kControl)
        words << QStringLiteral("Ctrl");
    if (modifiers & KeyModifiers::kOption)
        words << QStringLiteral("Alt");
    if (modifiers & KeyModifiers::kShift)
        words << QStringLiteral("Shift");
    if (modifiers & KeyModifiers::kCommand)
        words << QStringLiteral("Super");
    words << (hasWordName(keyCode) ? KeyCodeTable::keyName(keyCode) : QStringLiteral("Key %1").arg(keyCode));
    return words.join(QStringLiteral(" + "));
}

QString holdKeyName(quint16 keyCode)
{
    if (KeyStroke::isHoldModifierKey(keyCode) || KeyStroke::isCommandKey(keyCode) || KeyStroke::isFunctionKey(keyCode))
        return KeyCodeTable::keyName(keyCode);
    return QStringLiteral("Key %1").arg(keyCode);
}

} // namespace ShortcutNames
