#pragma once
// What the dictation controller is built from.

#include "Core/Recording/DictationRecorder.h"
#include "Core/Shortcut/HotkeyManager.h"
#include "Core/Stream/DictationStream.h"
#include "Core/Upload/TranscriptionService.h"
#include "platform/Scheduler.h"

#include <QByteArray>
#include <functional>
#include <memory>
#include <optional>

class AccessibilityTrust;
class AppSettings;
class AudioDeviceManager;
class AudioDeviceMonitor;
class ClipboardHistory;
class DeviceIdentifier;
class DeviceTokenManager;
class FloatingIndicator;
class LocalTranscriptionService;
class MenuBarPill;
class MetricsStore;
class MicrophoneAuthorization;
class ModelDownloadStatus;
class TextPaster;
class UsageTracker;
class WindowSystem;

// Everything the controller talks to, handed in by whoever builds it. All are
// required except the launcher check and the two sounds (without them there
// is none).
struct RecordingControllerParts {
    std::unique_ptr<DictationRecorder> recorder;
    std::unique_ptr<DictationStream> stream;
    std::unique_ptr<TranscriptionService> upload;
    HotkeyManager::GrabberFactory grabber;
    Scheduler* scheduler = nullptr;
    // Whether the launcher is open (it owns the shortcut then).
    std::function<bool()> launcherIsRunning;
    std::function<void()> playStartSound;
    // The desktop's alert sound, when the maximum length ends a recording.
    std::function<void()> playAlertSound;
    MenuBarPill* pill = nullptr;
    FloatingIndicator* indicator = nullptr;
    AppSettings* settings = nullptr;
    ClipboardHistory* history = nullptr;
    MetricsStore* metrics = nullptr;
    LocalTranscriptionService* onDevice = nullptr;
    TextPaster* paster = nullptr;
    MicrophoneAuthorization* microphone = nullptr;
    UsageTracker* usage = nullptr;
    // Announces new microphones; the device list the advice reads.
    AudioDeviceMonitor* deviceMonitor = nullptr;
    std::shared_ptr<AudioDeviceManager> deviceManager;
    // Whether the shortcut may watch the keyboard at all.
    AccessibilityTrust* trust = nullptr;
    // The application in front, to paste into.
    WindowSystem* windows = nullptr;
    // The on-device model's download, whose state a failed retry reports.
    ModelDownloadStatus* modelDownload = nullptr;
    // The proxy's device token, reached at its first use: building it reads the
    // keychain, which the main thread never waits for.
    std::function<DeviceTokenManager&()> deviceToken;
    DeviceIdentifier* deviceIdentifier = nullptr;
    // The onboarding pre-warm's speech sample (empty: the bundled one).
    std::function<std::optional<QByteArray>()> prewarmSample;
    // Makes the upload client a retry of a saved recording uses.
    std::function<std::unique_ptr<TranscriptionService>()> makeUpload;
};
