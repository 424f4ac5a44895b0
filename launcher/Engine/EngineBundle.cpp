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
    // The file started and the engine's program it hands over to: a bundle
    // missing either would start nothing while the launch looked fine.
    const QFileInfo executable(executablePath(engineBundle));
    const QFileInfo program(engineBundle + QStringLiteral("/Contents/MacOS/" ORVANE_ENGINE_PROGRAM));
    if (executable.isFile() && executable.isExecutable() && program.isFile() && program.isExecutable())
        result.outcome = Verification::Outcome::ok;
    return result;
}

} // namespace EngineBundle
