#pragma once
// Where the engine lives inside the launcher's bundle, and the check that
// what is there is our engine before anything of it is started or registered.

#include <QString>

namespace EngineBundle {

inline constexpr const char* relativePath = "Contents/Library/LoginItems/OrvaneEngine.app";

// The launcher's own bundle: the folder two levels above the running
// executable when that sits in <bundle>/Contents/MacOS, else its folder.
QString mainBundlePath();

QString bundlePath(const QString& launcherBundle);
QString executablePath(const QString& engineBundle);

struct Verification {
    enum class Outcome { ok, missing, mismatch } outcome = Outcome::missing;
    QString foundIdentifier; // for a mismatch
};
// Readable Info.plist with the engine's identifier, and both executables
// (the one started and the engine's program beside it).
Verification verify(const QString& engineBundle);

} // namespace EngineBundle
