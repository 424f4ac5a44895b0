#pragma once
// The launcher's view of the engine's settings domain and its own.

#include <QString>

namespace EngineDefaults {

// The engine's settings file (its defaults domain).
QString engineFilePath();
// The launcher's own domain "com.kestrelworks.orvane".
QString launcherFilePath();

// The engine's domain synchronised first, so the engine's latest write is seen;
// false when absent or the file cannot be read.
bool accessibilityGranted();
// Read straight from the engine's file: true only for a stored Boolean true.
bool microphoneGrantedInFile();

} // namespace EngineDefaults
