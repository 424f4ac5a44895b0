#include "platform/SystemSettingsPanes.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <atomic>
#include <initializer_list>

namespace {
struct Tool {
    const char* program;
    QStringList arguments;
};

// The first tool found on PATH is started detached, without a shell.
bool startFirst(std::initializer_list<Tool> tools)
{
    for (const Tool& tool : tools) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(tool.program));
        if (!path.isEmpty() && QProcess::startDetached(path, tool.arguments))
            return true;
    }
    return false;
}

class DesktopSettingsPanes : public SystemSettingsPanes {
public:
    bool openSoundSettings() override
    {
        // pavucontrol's fourth tab lists the input devices.
        return startFirst({{"gnome-control-center", {QStringLiteral("sound")}},
                           {"pavucontrol", {QStringLiteral("--tab=4")}}});
    }
    bool openAccessibilitySettings() override
    {
        return startFirst({{"gnome-control-center", {QStringLiteral("universal-access")}}});
    }
};

std::atomic<SystemSettingsPanes*> installed{nullptr};
} // namespace

SystemSettingsPanes& SystemSettingsPanes::shared()
{
    static DesktopSettingsPanes desktop;
    SystemSettingsPanes* current = installed.load();
    return current ? *current : desktop;
}

void SystemSettingsPanes::setShared(SystemSettingsPanes* panes) { installed.store(panes); }
