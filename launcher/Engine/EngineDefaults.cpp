#include "launcher/Engine/EngineDefaults.h"

#include "Shared/BundleIdentifiers.h"
#include "Shared/Defaults.h"
#include "Shared/SettingsFormat.h"
#include "platform/XdgPaths.h"

#include <QFile>

namespace EngineDefaults {

QString engineFilePath()
{
    return XdgPaths::configHome() + QLatin1Char('/') + QLatin1String(BundleId::engine) + QStringLiteral(".json");
}

QString launcherFilePath()
{
    return XdgPaths::configHome() + QLatin1Char('/') + QLatin1String(BundleId::launcher) + QStringLiteral(".json");
}

bool accessibilityGranted()
{
    if (!QFile::exists(engineFilePath()))
        return false; // never create the engine's file from here
    Defaults suite(engineFilePath());
    suite.synchronize();
    return suite.boolean(QStringLiteral("accessibilityGranted"));
}

bool microphoneGrantedInFile()
{
    QFile file(engineFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QSettings::SettingsMap map;
    if (!SettingsFormat::decode(file.readAll(), &map))
        return false;
    const QVariant value = map.value(QStringLiteral("microphoneGranted"));
    return value.typeId() == QMetaType::Bool && value.toBool();
}

} // namespace EngineDefaults
