#pragma once
// The launcher's operations on the engine process: find and verify its
// bundle, start it in the background, restart it, register it as a login
// item and reset its Accessibility grant. Outcomes go to the launcher log;
// only a damaged engine bundle is shown to the user.

#include "platform/posix/RemovableVolumes.h"
#include "platform/Scheduler.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>

class AccessibilityTrust;
class AlertPresenter;
class EngineProcesses;
class LoginItems;

class AppLauncher : public QObject {
    Q_OBJECT
public:
    // An engine asked to quit gets this long to leave before it is killed.
    static constexpr std::chrono::milliseconds kQuitGrace{3000};
    // After the kill, how long the engine's bus name may take to become free.
    static constexpr std::chrono::milliseconds kNameReleaseWait{2000};
    static constexpr std::chrono::milliseconds kNamePollInterval{50};

    struct Parts {
        EngineProcesses& processes;
        LoginItems& loginItems;
        AccessibilityTrust& trust;
        AlertPresenter& alerts;
        Scheduler& scheduler;
        RemovableVolumes volumes;
    };

    AppLauncher(QString launcherBundle, Parts parts, QObject* parent = nullptr);
    ~AppLauncher() override;

    QString engineBundlePath() const;
    int runningEngineCount();

    void launchEngineIfNeeded();
    // Asks the running engine to quit (forcing it after kQuitGrace), then
    // starts the engine again once its bus name is free.
    void relaunchEngine();
    // Force-quits the running engine.
    void terminateEngine();
    bool verifyEngineBundle(const QString& engineBundle);
    bool registerLoginItem();
    void resetAccessibilityGrants();

    // A relaunch is under way or a reinstall alert is queued or on screen.
    bool isBusy() const { return m_relaunching || m_alertPending; }

signals:
    // isBusy() turned false.
    void settled();

private:
    void showReinstallAlert(const QString& reason);
    void waitForEngineGone(std::chrono::milliseconds limit, std::function<void()> gone, std::function<void()> timedOut);
    void startAfterQuit();
    void finishRelaunch();
    void settleIfIdle();

    QString m_launcherBundle;
    Parts m_parts;
    bool m_relaunching = false;
    bool m_alertPending = false;
    ScopedTimer m_pollTimer;
};
