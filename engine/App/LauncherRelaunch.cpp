#include "App/LauncherRelaunch.h"

#include "Helpers/DebugLog.h"
#include "platform/Scheduler.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

QString LauncherRelaunch::launcherExecutable(const QString& engineExecutable)
{
    // .../Orvane.app/Contents/Library/LoginItems/OrvaneEngine.app/Contents/MacOS/OrvaneEngine
    QStringList parts = QDir::cleanPath(QFileInfo(engineExecutable).absoluteFilePath()).split(QLatin1Char('/'));
    const QStringList inside{QStringLiteral("Contents"),         QStringLiteral("Library"),
                             QStringLiteral("LoginItems"),       QStringLiteral("OrvaneEngine.app"),
                             QStringLiteral("Contents"),         QStringLiteral("MacOS")};
    if (parts.size() < inside.size() + 3)
        return QString();
    parts.removeLast(); // the program
    if (parts.mid(parts.size() - inside.size()) != inside)
        return QString();
    parts.resize(parts.size() - inside.size());
    if (!parts.last().endsWith(QLatin1String(".app")))
        return QString();
    return parts.join(QLatin1Char('/')) + QStringLiteral("/Contents/MacOS/Orvane");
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
