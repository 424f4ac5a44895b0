#pragma once
// A launcher over test doubles in a bundle tree of its own (no engine starts,
// nothing is registered) and the services the onboarding pages are given.
// The onboarding tests and the programs they start build on it.

#include "launcher/Engine/AppLauncher.h"
#include "launcher/Onboarding/StepParts.h"
#include "support/LauncherFakes.h"
#include "support/fake/ManualScheduler.h"

#include <QTemporaryDir>

#include <functional>
#include <memory>

struct LauncherDoubles {
    // Makes the bundle tree and the launcher over the doubles.
    void build();
    // `raiseWindow` is told when a page brings the onboarding window back to the front.
    StepParts services(std::function<void()> raiseWindow = {});

    QTemporaryDir root;
    QString bundle;
    FakeEngineProcesses processes;
    RecordingLoginItems loginItems;
    RecordingResetTrust trust;
    RecordingAlerts alerts;
    RecordingPanes panes;
    ManualScheduler scheduler;
    std::unique_ptr<AppLauncher> launcher;
};
