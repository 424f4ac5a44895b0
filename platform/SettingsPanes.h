#pragma once
// The desktop's own settings tool, opened at a pane.

#include <QString>

class SettingsPanes {
public:
    enum class Pane { sound, accessibility };

    virtual ~SettingsPanes() = default;
    // False when the desktop has no settings tool for that pane.
    virtual bool open(Pane pane) = 0;
    // Asks the settings tools this program opened itself to quit; nothing else is touched.
    virtual void closeOpened() = 0;

    // GNOME Settings (sound, universal-access) where installed; else the
    // PulseAudio volume control for sound.
    static SettingsPanes& shared();
    static void setShared(SettingsPanes* panes); // not owned; nullptr restores the default
};
