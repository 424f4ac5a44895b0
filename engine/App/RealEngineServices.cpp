#include "App/RealEngineServices.h"

#include "App/AppDelegate.h"
#include "App/DelegatePermissionHost.h"
#include "App/PermissionMonitor.h"
#include "App/UsageMilestones.h"
#include "Core/Common/RecordingFeedback.h"
#include "Core/Common/TranscriptionRules.h"
#include "Core/Dictation/RecordingController.h"
#include "Core/OnDevice/ModelDownloadStatus.h"
#include "Core/OnDevice/LocalTranscriptionService.h"
#include "Core/Recording/MicrophoneRecorder.h"
#include "Core/Stream/WebSocketStream.h"
#include "Helpers/Account/DeviceIdentifier.h"
#include "Helpers/Account/DeviceTokenManager.h"
#include "Helpers/Account/ProxyResolver.h"
#include "Helpers/Base/BundleResources.h"
#include "Helpers/Base/DebugLog.h"
#include "Helpers/Permissions/Permissions.h"
#include "Helpers/Devices/AudioDeviceManager.h"
#include "Helpers/Devices/AudioDeviceMonitor.h"
#include "Helpers/History/ClipboardHistory.h"
#include "Helpers/History/TemporaryRecordingCopy.h"
#include "Helpers/Settings/AppSettings.h"
#include "Helpers/Telemetry/MetricsStore.h"
#include "Helpers/Telemetry/UsageTracker.h"
#include "Shared/BundleIdentifiers.h"
#include "platform/AccessibilityTrust.h"
#include "platform/dbus/BusNameWatch.h"
#include "platform/Dispatch.h"
#include "platform/MicrophoneAuthorization.h"
#include "platform/SoundServer.h"
#include "platform/TextPaster.h"
#include "platform/WindowSystem.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>

RealEngineServices::RealEngineServices(MenuBarPill& pill, FloatingIndicator& indicator)
    : m_pill(pill)
    , m_indicator(indicator)
{
}

std::function<void()> RealEngineServices::startSound()
{
    // Read once, on the first start that plays it, even when absent or unreadable;
    // the sound server keeps it after its first play.
    auto clip = std::make_shared<std::optional<std::shared_ptr<const SoundServer::Clip>>>();
    const QString name = QStringLiteral("orvane-start-%1").arg(QCoreApplication::applicationPid());
    return [clip, name] {
        if (!clip->has_value()) {
            std::shared_ptr<const SoundServer::Clip> loaded;
            QFile file(BundleResources::path(QStringLiteral("chirp.wav")));
            if (file.open(QIODevice::ReadOnly)) {
                if (auto parsed = SoundServer::Clip::fromWav(file.readAll()))
                    loaded = std::make_shared<const SoundServer::Clip>(std::move(*parsed));
                else
                    debugLog(QStringLiteral("Start sound not played: %1 is not a 16-bit PCM WAV file").arg(file.fileName()));
            }
            *clip = std::move(loaded);
        }
        if (const auto& loaded = **clip)
            SoundServer::shared().play(name, loaded);
    };
}

DeviceTokenManager& RealEngineServices::deviceToken() { return DeviceTokenManager::shared(); }

namespace {
// The launcher's name on the bus, watched for the whole run: the shortcut's
// press reads it without a call to the bus. Lives as long as the process.
BusNameWatch& launcherWatch()
{
    static auto* watch = new BusNameWatch(QString::fromLatin1(BundleId::launcher));
    return *watch;
}
} // namespace

bool RealEngineServices::launcherIsRunning() { return launcherWatch().hasOwner(); }

LocalTranscriptionService& RealEngineServices::onDeviceModel()
{
    // Lives as long as the process: never torn down after the application object
    // and the timers it would have to cancel are gone.
    static auto* service =
        new LocalTranscriptionService(LocalTranscriptionService::loadWhisperEngine,
                                      [] { return AppSettings::shared().language(); },
                                      LocalTranscriptionService::defaultDownloadBase(), Scheduler::shared());
    return *service;
}

RealEngineServices::~RealEngineServices()
{
    m_permissionMonitor.reset(); // before the host it talks to
    QObject::disconnect(m_recordingsFolderWatch);
}

void RealEngineServices::logVPNStatus() { Permissions::logVPNStatus(); }

void RealEngineServices::checkProxyConnectivity() { ProxyResolver::checkConnectivity(); }

void RealEngineServices::prepareDeviceToken()
{
    // Starts the stored token's read (on a thread of the manager's own).
    Dispatch::runInBackground([] { DeviceTokenManager::shared(); });
}

// On a pool thread: the completion only logs.
void RealEngineServices::registerDeviceToken(TokenCompletion completion)
{
    Dispatch::runInBackground([completion = std::move(completion)]() mutable {
        DeviceTokenManager::shared().registerIfNeeded(std::move(completion));
    });
}

void RealEngineServices::addRealClients(RecordingControllerParts& parts)
{
    Q_ASSERT(parts.settings && parts.scheduler);
    if (!parts.grabber)
        parts.grabber = [] { return GlobalKeyGrabber::createX11(); };
    if (!parts.deviceManager)
        parts.deviceManager = std::make_shared<AudioDeviceManager>();
    if (!parts.recorder)
        parts.recorder = std::make_unique<MicrophoneRecorder>(*parts.settings, parts.deviceManager, *parts.scheduler,
                                                        SoundServer::shared());
    if (!parts.stream)
        parts.stream = std::make_unique<WebSocketStream>(*parts.scheduler);
    if (!parts.upload)
        parts.upload = std::make_unique<TranscriptionService>();
    if (!parts.makeUpload)
        parts.makeUpload = [] { return std::make_unique<TranscriptionService>(); };
    if (!parts.playAlertSound)
        parts.playAlertSound = [] {
            // Only a widget application rings the desktop's bell.
            if (qobject_cast<QApplication*>(QCoreApplication::instance()))
                QApplication::beep();
        };
}

std::unique_ptr<RecordingControllerInterface> RealEngineServices::makeRecordingController(AppDelegate& delegate)
{
    // Its first answer comes while the engine starts, long before a press asks.
    launcherWatch();
    RecordingController::Parts parts;
    parts.pill = &m_pill;
    parts.indicator = &m_indicator;
    parts.settings = &AppSettings::shared();
    parts.history = &ClipboardHistory::shared();
    parts.metrics = &MetricsStore::shared();
    parts.onDevice = &onDeviceModel();
    parts.paster = &TextPaster::shared();
    parts.deviceMonitor = &AudioDeviceMonitor::shared();
    parts.scheduler = &Scheduler::shared();
    parts.microphone = &MicrophoneAuthorization::shared();
    parts.usage = &UsageTracker::shared();
    parts.trust = &AccessibilityTrust::shared();
    parts.windows = &WindowSystem::shared();
    parts.modelDownload = &ModelDownloadStatus::shared();
    parts.deviceToken = deviceToken;
    parts.deviceIdentifier = &DeviceIdentifier::shared();
    parts.launcherIsRunning = launcherIsRunning;
    parts.playStartSound = startSound();
    addRealClients(parts);
    auto controller = std::make_unique<RecordingController>(std::move(parts));
    controller->setDelegate(&delegate);
    return controller;
}

void RealEngineServices::startAudioDeviceListener() { AudioDeviceMonitor::shared().startListening(); }

void RealEngineServices::stopAudioDeviceListener() { AudioDeviceMonitor::shared().stopListening(); }

void RealEngineServices::checkPermissions(AppDelegate& delegate) { permissionMonitorFor(delegate).checkPermissions(); }

void RealEngineServices::startHotkeyListener(AppDelegate& delegate)
{
    permissionMonitorFor(delegate).startHotkeyListener();
}

void RealEngineServices::checkShortcutConflicts(AppDelegate& delegate)
{
    permissionMonitorFor(delegate).checkShortcutConflicts();
}

void RealEngineServices::pollForMicrophonePermission(AppDelegate& delegate)
{
    permissionMonitorFor(delegate).pollForMicrophonePermission();
}

// Loaded at start only where a dictation can reach it: otherwise neither its
// thread nor its memory is spent, and the first on-device transcription loads it.
void RealEngineServices::preloadOnDeviceModel()
{
    const AppSettings& settings = AppSettings::shared();
    if (TranscriptionRules::mayUseOnDeviceModel({settings.offersKeyAndMode(), settings.transcriptionMode(), false,
                                                 settings.localFallbackEnabled()}))
        onDeviceModel().preload();
}

void RealEngineServices::logMetricsSummary() { MetricsStore::shared().logSummary(); }
void RealEngineServices::startMetricsFlushTimer()
{
    // Uploads go out only once the proxy has issued this device a token.
    MetricsStore::shared().setCredentials(
        [] {
            // On the flush queue: a stored token is read before the first upload.
            DeviceTokenManager& tokens = DeviceTokenManager::shared();
            tokens.waitUntilLoaded();
            return tokens.token();
        },
        [] { return DeviceIdentifier::shared().analyticsId(); });
    MetricsStore::shared().startFlushTimer();
}
void RealEngineServices::stopMetricsFlushTimer()
{
    MetricsStore::shared().stopFlushTimer();
    // A flush under way may be reading the keychain over D-Bus on the store's
    // thread, and the exit handlers tear D-Bus down. Waiting for it from the
    // pool puts it under the exit's bounded wait for pool work.
    Dispatch::runInBackground([] { MetricsStore::shared().waitForFlushQueue(); });
}
void RealEngineServices::cleanupExpiredRecordings() { ClipboardHistory::shared().cleanupExpiredRecordings(); }
void RealEngineServices::cleanupOrphanedRecordings()
{
    ClipboardHistory& history = ClipboardHistory::shared();
    // Once the history is read (off the start's way): until then every recording looks unnamed.
    history.whenLoaded(m_alive.guard([this, &history] {
        history.cleanupOrphanedRecordings();
        // A refused recordings or data folder (a link, another user's) is the
        // user's to put right: said on screen now, and again should it turn up later.
        if (const auto problem = history.recordingsFolderProblem())
            m_indicator.showWarning(*problem);
        if (!m_recordingsFolderWatch) {
            FloatingIndicator* indicator = &m_indicator;
            m_recordingsFolderWatch =
                QObject::connect(&history, &ClipboardHistory::recordingsFolderRefused, &history,
                                 [indicator](const QString& message) { indicator->showWarning(message); });
        }
    }));
    // Copies for the on-device model that a killed run left behind: the user's voice.
    if (const int removed = TemporaryRecordingCopy::removeLeftovers())
        debugLog(QStringLiteral("Removed %1 leftover temporary recording(s)").arg(removed));
}

void RealEngineServices::showDesktopNotification(const QString& identifier, const QString& title, const QString& body)
{
    UsageMilestones::desktopNotify()(identifier, title, body);
}

PermissionMonitor& RealEngineServices::permissionMonitorFor(AppDelegate& delegate)
{
    if (!m_permissionMonitor || m_monitoredDelegate != &delegate || !m_permissionHost->exists()) {
        m_permissionMonitor.reset();
        m_permissionHost = std::make_unique<DelegatePermissionHost>(delegate);
        QPointer<AppDelegate> shortcutOwner(&delegate);
        auto ownShortcut = [shortcutOwner](quint16 keyCode, quint64 modifiers) {
            return shortcutOwner && shortcutOwner->holdsShortcutCombination(keyCode, modifiers);
        };
        m_permissionMonitor = std::make_unique<PermissionMonitor>(
            *m_permissionHost, PermissionMonitor::Environment::desktop(m_pill, m_indicator, std::move(ownShortcut)));
        m_monitoredDelegate = &delegate;
    }
    return *m_permissionMonitor;
}
