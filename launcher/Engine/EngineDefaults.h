#pragma once
// The launcher's view of the engine's settings domain and its own.

#include <QSettings>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>

class Defaults;

namespace EngineDefaults {

// The engine's settings file (its defaults domain).
QString engineFilePath();
// The launcher's own domain "com.kestrelworks.orvane".
QString launcherFilePath();

// The engine's domain, synchronised so the engine's latest write is seen;
// none while the engine's file does not exist (a read never creates it).
std::unique_ptr<Defaults> readEngineSettings();
// Stores `values` in the engine's domain (creating its file) and synchronises;
// false when they could not be written.
bool writeEngineValues(const QVariantMap& values);

// The engine's domain synchronised first, so the engine's latest write is seen;
// false when absent or the file cannot be read.
bool accessibilityGranted();
// The running engine's answer to its keyboard-and-typing check: true granted,
// false refused (no X display with XInput2 and XTest), none while it has not
// checked yet (it forgets the answer at every start).
std::optional<bool> accessibilityAnswer();
// Read straight from the engine's file: true only for a stored Boolean true.
bool microphoneGrantedInFile();
// The engine's file as it is on disk at this moment, read past any copy this
// process holds (empty when it is missing or not readable).
QSettings::SettingsMap engineValuesOnDisk();

} // namespace EngineDefaults
