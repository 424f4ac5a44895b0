/*
 * Opens a desktop settings pane by starting an outside program: gnome-control-center for either
 * pane when it is installed, otherwise pavucontrol for sound. Each started process is remembered
 * by pid and start time, so closeOpened() ends only those it started. shared() and setShared()
 * choose which SettingsPanes is in use.
 */
#include "platform/xdg/DesktopSettingsPanes.h"

#include "platform/posix/DetachedProcess.h"
#include "platform/SharedInstance.h"

#include <QStandardPaths>

QStringList DesktopSettingsPanes::commandFor(Pane pane)
{
    const QString gnome = QStandardPaths::findExecutable(QStringLiteral("gnome-control-center"));
    if (!gnome.isEmpty())
        return {gnome, pane == Pane::sound ? QStringLiteral("sound") : QStringLiteral("universal-access")};
    if (pane == Pane::sound) {
        const QString mixer = QStandardPaths::findExecutable(QStringLiteral("pavucontrol"));
        if (!mixer.isEmpty())
            return {mixer, QStringLiteral("--tab=4")}; // the input devices
    }
    return {};
}

QString SettingsPanes::missingProgramMessage(Pane pane)
{
    // The programs commandFor() looks for, the smallest first.
    return pane == Pane::sound
        ? QStringLiteral("No sound settings program found \u2014 install pavucontrol")
        : QStringLiteral("No accessibility settings program found \u2014 install gnome-control-center");
}

bool DesktopSettingsPanes::open(Pane pane)
{
    const QStringList command = commandFor(pane);
    if (command.isEmpty())
        return false;
    // The first element is the program path from findExecutable; the rest are its arguments.
    const DetachedProcess::Start started = DetachedProcess::start(command.first(), command.mid(1));
    if (!started.pid)
        return false;
    // A process whose start time cannot be read is left running and is not tracked.
    if (const auto since = DetachedProcess::startTime(*started.pid))
        m_opened.append({*started.pid, *since});
    return true;
}

void DesktopSettingsPanes::closeOpened()
{
    for (const Opened& opened : std::as_const(m_opened)) {
        // The same PID with another start time is another program now.
        if (DetachedProcess::startTime(opened.pid) == opened.startTime)
            DetachedProcess::terminate(opened.pid);
    }
    // The list is cleared whether or not each process was still one this object started.
    m_opened.clear();
}

namespace {
SharedInstance<SettingsPanes> installed;
}

SettingsPanes& SettingsPanes::shared()
{
    static DesktopSettingsPanes desktop;
    return installed.get(desktop);
}

void SettingsPanes::setShared(SettingsPanes* panes) { installed.set(panes); }
