#pragma once
// Lays out the installed bundle tree (Orvane.app with the engine inside) for
// the launcher's tests: with the real programs from the build, or with a
// small stand-in engine.

#include <QString>

namespace BundleTree {

struct Options {
    QString engineIdentifier = QStringLiteral("com.kestrelworks.orvane.engine");
    QString launcherName = QStringLiteral("Orvane"); // CFBundleName of the launcher
    bool engineExecutable = true;
    // Shell text of a stand-in engine executable; empty: an empty executable file.
    QString engineScript;
};

// <parent>/Orvane.app with Info.plists; answers the bundle path.
QString make(const QString& parent, const Options& options = {});
QString writeInfoPlist(const QString& bundle, const QString& identifier, const QString& name, const QString& executable);

// The real launcher and engine as `cmake --install` lays them out, copied to
// <parent>/Orvane.app (installed once per test program into a cache folder).
QString installReal(const QString& parent);

// Path of the engine executable inside a launcher bundle (what users start).
QString engineExecutable(const QString& launcherBundle);
// The engine's program beside it, which the running engine's process runs.
QString engineProgram(const QString& launcherBundle);
QString launcherExecutable(const QString& launcherBundle);

} // namespace BundleTree
