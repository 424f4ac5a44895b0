#pragma once
// What the onboarding pages use beyond the onboarding state.

#include <functional>

class AppLauncher;
class Scheduler;
class SettingsPanes;

struct StepParts {
    AppLauncher& launcher;
    Scheduler& scheduler;
    SettingsPanes& panes;
    // Brings the onboarding window back to the front (after the settings tool had it).
    std::function<void()> raiseWindow;
};
