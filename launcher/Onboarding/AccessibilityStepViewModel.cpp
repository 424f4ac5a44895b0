#include "launcher/Onboarding/AccessibilityStepViewModel.h"

#include "launcher/Engine/AppLauncher.h"
#include "launcher/Engine/EngineDefaults.h"
#include "launcher/Onboarding/EngineGrantWatch.h"
#include "launcher/Onboarding/OnboardingState.h"
#include "Shared/OrvaneNotification.h"
#include "platform/SettingsPanes.h"

AccessibilityStepViewModel::AccessibilityStepViewModel(OnboardingState& state, StepParts services, QObject* parent)
    : WaitingStepViewModel(state, std::move(services), &EngineDefaults::accessibilityGranted, parent)
{
}

void AccessibilityStepViewModel::appear()
{
    m_services.launcher.launchEngineIfNeeded();
    m_watch->start(OrvaneNotification::accessibilityGranted, kPollInterval);
}

void AccessibilityStepViewModel::handleGranted()
{
    if (m_didAdvance)
        return;
    m_didAdvance = true;
    m_watch->stopPolling();
    m_services.panes.closeOpened();
    if (m_services.raiseWindow)
        m_services.raiseWindow();
    m_state.completeCurrentStep();
}
