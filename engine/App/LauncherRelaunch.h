#pragma once
// Restarts the whole product through the launcher (the microphone warning's
// repair): a second later the launcher is started as a program of its own,
// with no shell in between, and the engine quits. The launcher then starts a
// fresh engine that sees the granted permission.

#include <QString>
#include <chrono>
#include <functional>

class LauncherRelaunch {
public:
    static constexpr std::chrono::milliseconds kDelay{1000};

    // The installed launcher for an installed engine: the engine's bundle
    // (.../Orvane.app/Contents/Library/LoginItems/OrvaneEngine.app) without its
    // last four components is the launcher's bundle, whose program is
    // Contents/MacOS/Orvane. Empty when the engine is not inside such a tree.
    static QString launcherExecutable(const QString& engineExecutable);

    // Starts the launcher after the delay, then calls `terminate`. False (and
    // nothing scheduled) when there is no launcher to start: quitting then
    // would leave the user without an engine.
    static bool schedule(const QString& engineExecutable, std::function<void()> terminate);
};
