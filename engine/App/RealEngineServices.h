#pragma once
#include "App/EngineServices.h"

#include "Shared/LivenessToken.h"

#include <QMetaObject>

#include <functional>
#include <memory>

class DelegatePermissionHost;
class DeviceTokenManager;
class FloatingIndicator;
class LocalTranscriptionService;
class MenuBarPill;
class PermissionMonitor;
struct RecordingControllerParts;

// The engine's real services, as far as this build has them.
class RealEngineServices : public EngineServices {
public:
    // The dictation controller shows itself on `pill` and `indicator`.
    RealEngineServices(MenuBarPill& pill, FloatingIndicator& indicator);
    ~RealEngineServices() override;

    // The process's one on-device model, reading the language from the engine's settings.
    static LocalTranscriptionService& onDeviceModel();
    // The start sound of a recording, the bundle's chirp.
    static std::function<void()> startSound();
    // The process's device token, built on first use (its keychain read may wait).
    static DeviceTokenManager& deviceToken();
    // Whether the launcher runs (it owns the shortcut then).
    static bool launcherIsRunning();
    // The real key grabber, microphone, stream and cloud clients, the device
    // list and the alert sound, for each of these `parts` has not got; its
    // settings and clock must be set.
    static void addRealClients(RecordingControllerParts& parts);

    void logVPNStatus() override;
    void checkProxyConnectivity() override;
    void prepareDeviceToken() override;
    void registerDeviceToken(TokenCompletion completion) override;
    std::unique_ptr<RecordingControllerInterface> makeRecordingController(AppDelegate& delegate) override;
    void startAudioDeviceListener() override;
    void stopAudioDeviceListener() override;
    void checkPermissions(AppDelegate& delegate) override;
    void startHotkeyListener(AppDelegate& delegate) override;
    void checkShortcutConflicts(AppDelegate& delegate) override;
    void pollForMicrophonePermission(AppDelegate& delegate) override;
    void preloadOnDeviceModel() override;
    void logMetricsSummary() override;
    void startMetricsFlushTimer() override;
    void stopMetricsFlushTimer() override;
    void cleanupExpiredRecordings() override;
    void cleanupOrphanedRecordings() override;
    void showDesktopNotification(const QString& identifier, const QString& title, const QString& body) override;

private:
    PermissionMonitor& permissionMonitorFor(AppDelegate& delegate);

    MenuBarPill& m_pill;
    FloatingIndicator& m_indicator;
    // The history store outlives these services: its refusals reach the indicator only while they live.
    QMetaObject::Connection m_recordingsFolderWatch;
    std::unique_ptr<DelegatePermissionHost> m_permissionHost;
    std::unique_ptr<PermissionMonitor> m_permissionMonitor;
    AppDelegate* m_monitoredDelegate = nullptr;
    // The history's read may end after these services (a test's).
    LivenessToken m_alive;
};
