#include "launcher/Onboarding/MicrophoneStepViewModel.h"

#include "launcher/Engine/AppLauncher.h"
#include "launcher/Engine/EngineDefaults.h"
#include "launcher/Onboarding/EngineGrantWatch.h"
#include "launcher/Onboarding/OnboardingState.h"
#include "Shared/OrvaneNotification.h"
#include "platform/SettingsPanes.h"

MicrophoneStepViewModel::MicrophoneStepViewModel(OnboardingState& state, StepParts services, QObject* parent)
    : WaitingStepViewModel(state, std::move(services), &EngineDefaults::microphoneGrantedInFile, parent)
{
}

void MicrophoneStepViewModel::appear()
{
    // The engine asks for the microphone itself: it must run for the grant to come.
    m_services.launcher.registerLoginItem();
    m_services.launcher.launchEngineIfNeeded();
    // A flag left by an earlier engine run counts: the new engine may not have cleared it yet.
    if (EngineDefaults::microphoneGrantedInFile()) {
        m_watch->observeOnly(OrvaneNotification::micGranted);
        handleGranted();
        return;
    }
    m_watch->start(OrvaneNotification::micGranted, kPollInterval);
}

void MicrophoneStepViewModel::handleGranted()
{
    if (m_micGranted)
        return;
    m_micGranted = true;
    m_watch->stopPolling();
    emit micGrantedChanged();
    completeAfterTelling(kResult);
}

void MicrophoneStepViewModel::openMicrophoneSettings()
{
    // A button that does nothing would look broken: say what is missing.
    const QString missing = m_services.panes.open(SettingsPanes::Pane::sound)
        ? QString()
        : SettingsPanes::missingProgramMessage(SettingsPanes::Pane::sound);
    if (missing == m_settingsMissing)
        return;
    m_settingsMissing = missing;
    emit settingsMissingChanged();
}
