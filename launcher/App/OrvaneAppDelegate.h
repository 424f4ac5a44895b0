#pragma once
// The launcher's start-up: install from a removable volume, eject an installer
// volume, note a new engine build, then either (re)start the engine and quit
// (onboarding done) or show the onboarding and, at its end, register and
// start the engine and quit.

#include "platform/Scheduler.h"

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>

class AppLauncher;
class ApplicationMover;
class Defaults;
class OnboardingWindow;

class OrvaneAppDelegate : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kQuitAfterRelaunch{2000};
    static constexpr std::chrono::milliseconds kQuitAfterLaunch{1000};
    static constexpr std::chrono::milliseconds kQuitAfterOnboarding{300};

    // Makes the onboarding window; `onComplete` is called by its last page.
    using WindowFactory = std::function<std::unique_ptr<OnboardingWindow>(std::function<void()> onComplete)>;

    struct Parts {
        QString launcherBundle;
        ApplicationMover& mover;
        AppLauncher& launcher;
        Defaults& launcherDefaults; // the launcher's own domain
        Scheduler& scheduler;
        WindowFactory makeWindow;
    };

    explicit OrvaneAppDelegate(Parts parts, QObject* parent = nullptr);
    ~OrvaneAppDelegate() override;

    void applicationDidFinishLaunching();

    // Whether the engine has stored its Accessibility grant (its domain, synchronised first).
    static bool isAccessibilityGrantedByEngine();
    // Stores the engine executable's modification time under lastLaunchedBuild;
    // true when a different stamp was on record (a new engine build).
    static bool detectAndRecordBuildChange(const QString& launcherBundle, Defaults& launcherDefaults);

    OnboardingWindow* window() const { return m_window.get(); }

signals:
    // The launcher is to quit now.
    void terminateRequested();

private:
    void showOnboarding();
    void finishOnboarding();
    // Quits after `delay`, but never while a relaunch or a reinstall alert is still under way.
    void quitAfter(std::chrono::milliseconds delay);
    void quitWhenSettled();

    Parts m_parts;
    std::unique_ptr<OnboardingWindow> m_window;
    ScopedTimer m_quitTimer;
    bool m_quitting = false;
};
