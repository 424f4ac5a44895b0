#pragma once
// The desktop's own settings tools for what the engine cannot fix itself: the
// sound settings (input devices) and the accessibility settings.

#include <QString>

class SystemSettingsPanes {
public:
    virtual ~SystemSettingsPanes() = default;
    // Each starts the desktop's tool; false when this desktop has none installed.
    virtual bool openSoundSettings() = 0;
    virtual bool openAccessibilitySettings() = 0;

    // Looks the tools up on PATH: GNOME's settings, else pavucontrol for sound.
    static SystemSettingsPanes& shared();
    static void setShared(SystemSettingsPanes* panes); // not owned; nullptr restores the default
};
