#pragma once
// How the onboarding names shortcuts and hold keys, and the key sets its
// hold-key capture accepts.

#include <QList>
#include <QString>

namespace ShortcutNames {

// "Control + Option + Shift + Command + <key>" for the bits present; keys
// outside the named set read "Key <code>" (F5 is "Key 96").
QString displayString(quint16 keyCode, quint64 modifiers);
// The hold key: the eight modifier keys by side, F1-F12, else "Key <code>".
QString holdKeyName(quint16 keyCode);

// Left/right Shift, Option and Control: the hold keys a modifier can be.
const QList<quint16>& modifierKeyCodes();
const QList<quint16>& commandKeyCodes();
// F1 to F12.
const QList<quint16>& functionKeyCodes();

} // namespace ShortcutNames
