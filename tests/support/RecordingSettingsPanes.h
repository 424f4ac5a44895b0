#pragma once
// The desktop's settings tools as a test decides them: which were asked for,
// in order, and whether the desktop has them.
#include "platform/SystemSettingsPanes.h"

#include <QStringList>

class RecordingSettingsPanes : public SystemSettingsPanes {
public:
    QStringList opened;
    bool available = true;
    bool openSoundSettings() override
    {
        opened << QStringLiteral("sound");
        return available;
    }
    bool openAccessibilitySettings() override
    {
        opened << QStringLiteral("accessibility");
        return available;
    }
};
