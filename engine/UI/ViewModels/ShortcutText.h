#pragma once
// The user's toggle shortcut as the windows show it: the modifier symbols in
// the order control, option, shift, command, then the key's name ("⌥Space").

#include <QString>

class AppSettings;

QString shortcutText(const AppSettings& settings);
