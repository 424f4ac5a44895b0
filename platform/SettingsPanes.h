#pragma once
// The desktop's own settings tool, opened at a pane.

#include <QString>

class SettingsPanes {
public:
    enum class Pane { sound, accessibility };

    virtual ~SettingsPanes() = default;
    // False when the desktop has no settings tool for that pane.
    virtual bool open(Pane pane) = 0;
    // What the user is told when open() found no tool: which one to install.
    static QString missingProgramMessage(Pane pane);
    // Asks the settings tools this program opened itself to quit; nothing else is touched.
    virtual void closeOpened() = 0;

    // GNOME Settings (sound, universal-access) where installed; else the
    // PulseAudio volume control for sound.
    static SettingsPanes& shared();
    static void setShared(SettingsPanes* panes); // not owned; nullptr restores the default
};
