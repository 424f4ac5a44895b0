#pragma once
// The services the application delegate starts and stops, behind one seam so
// start-up order is testable and parts can be swapped for doubles. The base
// class does nothing for the parts this build does not have yet.

#include "Core/Dictation/RecordingControllerInterface.h"
#include "platform/SessionBus.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class AppDelegate;
class InstanceLock;

class EngineServices {
public:
    using TokenCompletion = std::function<void(const std::optional<QString>& token)>;

    virtual ~EngineServices() = default;

    // One engine per user session: the lock in the runtime folder (held for
    // the run) and the engine's bus name. A refusal carries the running
    // engine's PID; without a bus the lock alone decides, and `error` says so.
    virtual BusNameClaim claimSingleInstance();
    // The engine's one-engine lock, taken on first use and held for the run.
    // The start takes it first of all, so that a second engine leaves before
    // it touches anything of the running one's (its debug log above all).
    static const InstanceLock& instanceLock();

    virtual void logVPNStatus() {}
    virtual void checkProxyConnectivity() {}
    // Builds the device-token manager (its keychain read) off the main thread,
    // early, so the registration can start as soon as it is asked for.
    virtual void prepareDeviceToken() {}
    virtual void registerDeviceToken(TokenCompletion completion) { completion(std::nullopt); }
    virtual std::unique_ptr<RecordingControllerInterface> makeRecordingController(AppDelegate&) { return nullptr; }
    virtual void startAudioDeviceListener() {}
    virtual void stopAudioDeviceListener() {}
    virtual void checkPermissions(AppDelegate&) {}
    virtual void startHotkeyListener(AppDelegate&) {}
    // After the launcher changed the shortcut, and after a recording failed for want of the microphone.
    virtual void checkShortcutConflicts(AppDelegate&) {}
    virtual void pollForMicrophonePermission(AppDelegate&) {}
    virtual void preloadOnDeviceModel() {}
    virtual void logMetricsSummary() {}
    virtual void startMetricsFlushTimer() {}
    virtual void stopMetricsFlushTimer() {}
    virtual void cleanupExpiredRecordings() {}
    virtual void cleanupOrphanedRecordings() {}
    // A local notification (the usage milestones).
    virtual void showDesktopNotification(const QString&, const QString&, const QString&) {}
};
