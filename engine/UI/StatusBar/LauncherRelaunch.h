#pragma once
// Hands the session back to the launcher, which starts a fresh engine: used
// when the microphone permission changed and the engine must restart.
// The engine lives at Orvane.app/Contents/Library/LoginItems/OrvaneEngine.app/
// Contents/MacOS/OrvaneEngine, so the launcher's bundle is the engine's bundle
// path without its last four components.

#include <QString>
#include <optional>

namespace LauncherRelaunch {
inline constexpr int kDelaySeconds = 1;

// The launcher's executable for this engine executable; none outside a bundle.
std::optional<QString> launcherExecutable(const QString& engineExecutable);

// Starts `executable` detached after `delaySeconds`, so it outlives the engine
// that quits meanwhile. The path travels as an argument, never inside command
// text. False when the process could not be started.
bool startAfterDelay(const QString& executable, int delaySeconds = kDelaySeconds);
} // namespace LauncherRelaunch
