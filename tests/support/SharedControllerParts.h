#pragma once
// A pill and an indicator that show nothing, the process's own settings, stores, on-device model, paste,
// device monitor, clock, microphone permission, word count, launcher check, start sound, keyboard trust, sound
// server, window system, model download, device token and identifier, for the parts of a recording
// controller a test leaves empty (the controller takes them only by injection).

#include "App/RealEngineServices.h"
#include "Core/Common/RecordingFeedback.h"
#include "Core/Dictation/RecordingController.h"
#include "Core/OnDevice/ModelDownloadStatus.h"
#include "Core/OnDevice/LocalTranscriptionService.h"
#include "Helpers/Account/DeviceIdentifier.h"
#include "Helpers/Devices/AudioDeviceMonitor.h"
#include "Helpers/History/ClipboardHistory.h"
#include "Helpers/Settings/AppSettings.h"
#include "Helpers/Telemetry/MetricsStore.h"
#include "Helpers/Telemetry/UsageTracker.h"
#include "platform/AccessibilityTrust.h"
#include "platform/MicrophoneAuthorization.h"
#include "platform/SoundServer.h"
#include "platform/TextPaster.h"
#include "platform/WindowSystem.h"
#include "support/SilentMenuBar.h"

inline RecordingController::Parts withSharedParts(RecordingController::Parts parts)
{
    static SilentPill silentPill;
    static SilentIndicator silentIndicator;
    if (!parts.pill)
        parts.pill = &silentPill;
    if (!parts.indicator)
        parts.indicator = &silentIndicator;
    if (!parts.settings)
        parts.settings = &AppSettings::shared();
    if (!parts.history)
        parts.history = &ClipboardHistory::shared();
    if (!parts.metrics)
        parts.metrics = &MetricsStore::shared();
    if (!parts.onDevice)
        parts.onDevice = &RealEngineServices::onDeviceModel();
    if (!parts.paster)
        parts.paster = &TextPaster::shared();
    if (!parts.launcherIsRunning)
        parts.launcherIsRunning = RealEngineServices::launcherIsRunning;
    if (!parts.playStartSound)
        parts.playStartSound = RealEngineServices::startSound();
    if (!parts.scheduler)
        parts.scheduler = &Scheduler::shared();
    if (!parts.microphone)
        parts.microphone = &MicrophoneAuthorization::shared();
    if (!parts.usage)
        parts.usage = &UsageTracker::shared();
    if (!parts.deviceMonitor)
        parts.deviceMonitor = &AudioDeviceMonitor::shared();
    if (!parts.trust)
        parts.trust = &AccessibilityTrust::shared();
    if (!parts.windows)
        parts.windows = &WindowSystem::shared();
    if (!parts.modelDownload)
        parts.modelDownload = &ModelDownloadStatus::shared();
    if (!parts.deviceToken)
        parts.deviceToken = RealEngineServices::deviceToken;
    if (!parts.deviceIdentifier)
        parts.deviceIdentifier = &DeviceIdentifier::shared();
    RealEngineServices::addRealClients(parts);
    return parts;
}
