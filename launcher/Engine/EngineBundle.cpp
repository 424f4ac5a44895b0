#include "launcher/Engine/EngineBundle.h"

#include "Shared/BundleIdentifiers.h"
#include "Shared/BundleInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace EngineBundle {

QString mainBundlePath()
{
    const QString dir = QCoreApplication::applicationDirPath();
    if (dir.endsWith(QLatin1String("/Contents/MacOS")))
        return QDir::cleanPath(dir + QStringLiteral("/../.."));
    return dir;
}

QString bundlePath(const QString& launcherBundle)
{
    return QDir::cleanPath(launcherBundle + QLatin1Char('/') + QLatin1String(relativePath));
}

QString executablePath(const QString& engineBundle)
{
    // A fixed name: the executable named by a damaged Info.plist could lie anywhere.
    return engineBundle + QStringLiteral("/Contents/MacOS/OrvaneEngine");
}

Verification verify(const QString& engineBundle)
{
    Verification result;
    const auto info = BundleInfo::read(engineBundle);
    if (!info || info->identifier().isEmpty())
        return result;
    if (info->identifier() != QLatin1String(BundleId::engine)) {
        result.outcome = Verification::Outcome::mismatch;
        result.foundIdentifier = info->identifier();
        return result;
    }
    const QFileInfo executable(executablePath(engineBundle));
    if (executable.isFile() && executable.isExecutable())
        result.outcome = Verification::Outcome::ok;
    return result;
}

} // namespace EngineBundle
