#include "UI/StatusBar/LauncherRelaunch.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace LauncherRelaunch {

std::optional<QString> launcherExecutable(const QString& engineExecutable)
{
    // <engine bundle>/Contents/MacOS/OrvaneEngine
    QDir macos = QFileInfo(engineExecutable).absoluteDir();
    if (macos.dirName() != QLatin1String("MacOS"))
        return std::nullopt;
    QDir dir = macos;
    // Up to Contents, OrvaneEngine.app, LoginItems, Library, Contents, Orvane.app.
    for (int up = 0; up < 6; ++up) {
        if (!dir.cdUp())
            return std::nullopt;
    }
    if (!dir.dirName().endsWith(QLatin1String(".app")))
        return std::nullopt;
    return dir.absoluteFilePath(QStringLiteral("Contents/MacOS/Orvane"));
}

bool startAfterDelay(const QString& executable, int delaySeconds)
{
    // The script is constant; the delay and the path arrive as $1 and $2.
    static const QString script = QStringLiteral("sleep \"$1\" && exec \"$2\"");
    return QProcess::startDetached(QStringLiteral("/bin/sh"),
                                   {QStringLiteral("-c"), script, QStringLiteral("orvane-relaunch"),
                                    QString::number(delaySeconds), executable});
}

} // namespace LauncherRelaunch
