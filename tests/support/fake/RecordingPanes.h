#pragma once
// The desktop's settings tools, opened and closed, as the launcher drives them.
#include "platform/SettingsPanes.h"

#include <QStringList>

class RecordingPanes : public SettingsPanes {
public:
    QStringList calls;
    bool available = true; // whether the desktop has the program
    bool open(Pane pane) override
    {
        calls << (pane == Pane::sound ? QStringLiteral("open sound") : QStringLiteral("open accessibility"));
        return available;
    }
    void closeOpened() override { calls << QStringLiteral("close"); }
};
