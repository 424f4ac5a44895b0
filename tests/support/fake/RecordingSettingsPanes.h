#pragma once
// The desktop's settings tools as a test decides them: which were asked for,
// in order, and whether the desktop has them.
#include "platform/SettingsPanes.h"

#include <QStringList>

class RecordingSettingsPanes : public SettingsPanes {
public:
    QStringList opened;
    bool available = true;
    bool open(Pane pane) override
    {
        opened << (pane == Pane::sound ? QStringLiteral("sound") : QStringLiteral("accessibility"));
        return available;
    }
    void closeOpened() override {}
};
