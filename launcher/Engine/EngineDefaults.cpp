/*
 * Locates the engine's and the launcher's JSON settings files under the XDG config home, each
 * named after its bundle identifier. It reads and writes the engine's values through Defaults,
 * whose reads refuse to create a missing file. engineValuesOnDisk and microphoneGrantedInFile
 * instead decode the raw file bytes with SettingsFormat.
 */
#include "launcher/Engine/EngineDefaults.h"

#include "Shared/BundleIdentifiers.h"
#include "Shared/Defaults.h"
#include "Shared/SafeFile.h"
#include "Shared/SettingsFormat.h"
#include "Shared/SharedSettingsKeys.h"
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

std::unique_ptr<Defaults> readEngineSettings()
{
    // Checked before a Defaults is made, so a read done before the engine has written leaves no
    // file behind.
    if (!QFile::exists(engineFilePath()))
        return nullptr; // never create the engine's file from here
    auto suite = std::make_unique<Defaults>(engineFilePath());
    suite->synchronize();
    return suite;
}

bool writeEngineValues(const QVariantMap& values)
{
    Defaults suite(engineFilePath());
    for (auto it = values.begin(); it != values.end(); ++it)
        suite.set(it.key(), it.value());
    // The result is synchronize's, so a failed write reports false even though every set call ran.
    return suite.synchronize();
}

bool accessibilityGranted()
{
    const auto suite = readEngineSettings();
    return suite && suite->boolean(SharedSettingsKeys::accessibilityGranted);
}

std::optional<bool> accessibilityAnswer()
{
    const auto suite = readEngineSettings();
    // Unlike accessibilityGranted, this keeps a missing file or key (nullopt) apart from a stored
    // false.
    return suite ? suite->booleanValue(SharedSettingsKeys::accessibilityGranted) : std::nullopt;
}

QSettings::SettingsMap engineValuesOnDisk()
{
    // Never blocks on a FIFO put in the file's place.
    const std::optional<QByteArray> bytes = SafeFile::read(engineFilePath(), SafeFile::Links::follow);
    QSettings::SettingsMap map;
    // An unreadable file and one that fails to decode both yield the same empty map.
    if (!bytes || !SettingsFormat::decode(*bytes, &map))
        return {};
    return map;
}

bool microphoneGrantedInFile()
{
    const QVariant value = engineValuesOnDisk().value(SharedSettingsKeys::microphoneGranted);
    // Only a value stored as a Bool counts; a string "true" or the number 1 gives false.
    return value.typeId() == QMetaType::Bool && value.toBool();
}

} // namespace EngineDefaults
