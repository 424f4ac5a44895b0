#pragma once
// Builds and wires every long-lived part of the engine at launch, in a fixed
// order, and takes them down at exit.

#include "App/EngineServices.h"
#include "App/RefusedNoticeLog.h"
#include "App/UsageMilestones.h"
#include "Core/Common/RecordingFeedback.h"
#include "Core/Dictation/RecordingController.h"
#include "platform/Scheduler.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class AppSettings;
class PortalColorScheme;
class NoticeObserver;
class Updater;

// Builds the status item; the application delegate calls it once at start-up.
// `suppressShortcut` sets the recording controller's shortcut aside (true)
// while a shortcut field in Settings records.
using StatusBarFactory = std::function<std::unique_ptr<StatusBarController>(
    StatusBarController::Action onStartRecording, StatusBarController::Action onStopRecording,
    StatusBarController::Action onSettingsChanged, std::function<void(bool)> suppressShortcut)>;

class AppDelegate : public QObject, public RecordingControllerDelegate {
    Q_OBJECT
public:
    // The delegate shows the shell's own messages on `pill` and `indicator`.
    AppDelegate(EngineServices& services, MenuBarPill& pill, FloatingIndicator& indicator,
                StatusBarFactory statusBarFactory, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Start-up. False when it stopped early because another engine runs.
    bool applicationDidFinishLaunching();
    // The line a second engine leaves in the running one's log as it quits.
    static QString duplicateLine(uint runningPid);
    void applicationWillTerminate();

    // The pill's repair for a missing microphone: restart through the launcher.
    void relaunchThroughLauncher();

    // The launcher's commands as they arrive on the session bus (only from the launcher).
    void handleLauncherNotice(const QString& name, const QString& object, const QVariantMap& userInfo);
    void handleTestRecord();
    void handleTestStop();
    void handleOnboardingStep(const QString& object, const QVariantMap& userInfo);
    void handleVerifyShortcut();
    void handleSettingsChanged();
    void handleEnterTestMode();
    void handleExitTestMode();

    StatusBarController* statusBarController() const override { return m_statusBarController.get(); }

    // The outcome of each dictation.
    void recordingControllerDidTranscribe(const QString& text) override;
    void recordingControllerDidFail(const RecordingFailure& error) override;
    void recordingControllerDidFallbackToLocal(const QString& reason) override;
    RecordingControllerInterface* recordingController() const { return m_recordingController.get(); }
    // The recording controller's shortcut listener (nothing before there is one).
    void setSuppressShortcutForRecorder(bool value);
    bool holdsShortcutCombination(quint16 keyCode, quint64 modifiers) const;
    Updater* updaterController() const { return m_updaterController.get(); }
    NoticeObserver* launcherObserver() const { return m_launcherObserver; }

    // The shortcut in effect (kept equal to what the shortcut tap uses).
    quint16 activeHotkeyCode = 0;
    quint64 activeHotkeyModifiers = 0;
    bool activeHoldToTalk = false;
    quint16 activeHoldToTalkKeyCode = 0;
    // Permission polls; only set while one runs.
    ScopedTimer micPermissionTimer;
    ScopedTimer accessibilityCheckTimer;

signals:
    // Start-up found a duplicate: the process should quit.
    void terminateRequested();

private:
    void followDesktopColorScheme();
    void setupStatusBar();
    void setupRecordingController();
    void checkPermissions();
    void startHotkeyListener();
    void requestNotificationPermission();
    void reloadHotkeyFromPlist();
    void applySavedSettings();
    // Takes the stored shortcut as the one in effect; false when it is the same.
    bool takeShortcutFromSettings();
    void removeTestResults();

    EngineServices& m_services;
    MenuBarPill& m_pill;
    FloatingIndicator& m_indicator;
    StatusBarFactory m_statusBarFactory;
    std::unique_ptr<StatusBarController> m_statusBarController;
    std::unique_ptr<RecordingControllerInterface> m_recordingController;
    std::unique_ptr<Updater> m_updaterController;
    NoticeObserver* m_launcherObserver = nullptr;
    UsageMilestones m_usageMilestones;
    // The launcher's notices refused (not from the launcher, or of another shape).
    RefusedNoticeLog m_refusedNotices;
    PortalColorScheme* m_colorScheme = nullptr;
    bool m_started = false;
};

// The notices the engine takes from the launcher, in the order it observes them.
QStringList launcherCommandNames();
