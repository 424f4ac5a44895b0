#pragma once
#include "platform/SettingsPanes.h"

#include <QList>
#include <QStringList>

class DesktopSettingsPanes : public SettingsPanes {
public:
    // The program and arguments that show `pane`; empty when none is installed.
    static QStringList commandFor(Pane pane);

    bool open(Pane pane) override;
    void closeOpened() override;

private:
    struct Opened {
        qint64 pid;
        quint64 startTime;
    };
    QList<Opened> m_opened;
};
