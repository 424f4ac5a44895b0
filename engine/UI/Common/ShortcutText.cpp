#include "UI/Common/ShortcutText.h"

#include "Core/Shortcut/HotkeyManager.h"
#include "Helpers/Settings/AppSettings.h"

QString shortcutText(const AppSettings& settings)
{
    return shortcutText(settings.hotkeyKeyCode(), settings.hotkeyModifiers());
}

QString shortcutText(quint16 keyCode, quint64 modifiers)
{
    return HotkeyManager::modifierDescription(modifiers) + HotkeyManager::keyName(keyCode);
}
