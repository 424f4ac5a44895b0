#pragma once
#include "Shared/Theme.h"

#include <QString>

// Applies the chosen appearance to the whole application: the themed QML
// windows (through the theme singleton) and the widget palette; "system"
// follows the desktop's light/dark preference.
// Returns the name of what was applied ("dark", "light" or "" for system).
QString applyAppAppearance(AppAppearanceMode mode);
