#pragma once
// The user's toggle shortcut as the windows show it: the modifier names in
// the order Ctrl, Alt, Shift, Super, then the key's name ("Alt+Space").

#include <QString>

class AppSettings;

QString shortcutText(const AppSettings& settings);
QString shortcutText(quint16 keyCode, quint64 modifiers);
