#include "UI/ViewModels/ShortcutText.h"

#include "Core/Shortcut/HotkeyManager.h"
#include "Helpers/AppSettings.h"

QString shortcutText(const AppSettings& settings)
{
    return HotkeyManager::modifierDescription(settings.hotkeyModifiers())
        + HotkeyManager::keyName(settings.hotkeyKeyCode());
}
