#include "App/LauncherRelaunch.h"

#include "Helpers/DebugLog.h"
#include "platform/Scheduler.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

QString LauncherRelaunch::launcherExecutable(const QString& engineExecutable)
{
    // .../OrvaneEngine.app/Contents/MacOS/OrvaneEngine
    QDir dir = QFileInfo(engineExecutable).absoluteDir();
    const QStringList expectedEngine{QStringLiteral("MacOS"), QStringLiteral("Contents"), QStringLiteral("OrvaneEngine.app"),
                                     QStringLiteral("LoginItems"), QStringLiteral("Library"), QStringLiteral("Contents")};
    for (const QString& name : expectedEngine) {
        if (dir.dirName() != name || !dir.cdUp())
            return QString();
    }
    if (!dir.dirName().endsWith(QLatin1String(".app")))
        return QString();
    return dir.filePath(QStringLiteral("Contents/MacOS/Orvane"));
}

bool LauncherRelaunch::schedule(const QString& engineExecutable, std::function<void()> terminate)
{
    const QString launcher = launcherExecutable(engineExecutable);
    if (launcher.isEmpty() || !QFileInfo(launcher).isExecutable()) {
        debugLog(QStringLiteral("Relaunch: no launcher next to this engine (%1); staying up").arg(engineExecutable));
        return false;
    }
    debugLog(QStringLiteral("Relaunch: starting the launcher in 1 s, then quitting"));
    Scheduler::shared().schedule(kDelay, [launcher, terminate = std::move(terminate)] {
        // The path travels as the program itself, never inside shell text.
        if (!QProcess::startDetached(launcher, {}))
            debugLog(QStringLiteral("Relaunch: could not start %1").arg(launcher));
        terminate();
    });
    return true;
}
