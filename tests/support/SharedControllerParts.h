#pragma once
// The process's own pill, indicator, settings, stores, on-device model, paste,
// device monitor, clock, microphone permission, word count, launcher check and start sound, for the parts of a recording
// controller a test leaves empty (the controller takes them only by injection).

#include "App/LiveEngineServices.h"
#include "Core/LocalTranscriptionService.h"
#include "Core/RecordingController.h"
#include "Core/RecordingFeedback.h"
#include "Helpers/AppSettings.h"
#include "Helpers/AudioDeviceMonitor.h"
#include "Helpers/ClipboardHistory.h"
#include "Helpers/MetricsStore.h"
#include "Helpers/UsageTracker.h"
#include "platform/MicrophoneAuthorization.h"
#include "platform/TextPaster.h"

inline RecordingController::Parts withSharedParts(RecordingController::Parts parts)
{
    if (!parts.pill)
        parts.pill = &MenuBarPill::shared();
    if (!parts.indicator)
        parts.indicator = &FloatingIndicator::shared();
    if (!parts.settings)
        parts.settings = &AppSettings::shared();
    if (!parts.history)
        parts.history = &ClipboardHistory::shared();
    if (!parts.metrics)
        parts.metrics = &MetricsStore::shared();
    if (!parts.local)
        parts.local = &LiveEngineServices::localModel();
    if (!parts.paster)
        parts.paster = &TextPaster::shared();
    if (!parts.launcherIsRunning)
        parts.launcherIsRunning = LiveEngineServices::launcherIsRunning;
    if (!parts.playStartSound)
        parts.playStartSound = LiveEngineServices::startSound();
    if (!parts.scheduler)
        parts.scheduler = &Scheduler::shared();
    if (!parts.microphone)
        parts.microphone = &MicrophoneAuthorization::shared();
    if (!parts.usage)
        parts.usage = &UsageTracker::shared();
    if (!parts.deviceMonitor)
        parts.deviceMonitor = &AudioDeviceMonitor::shared();
    return parts;
}
