#include "launcher/Onboarding/AccessibilityStepViewModel.h"

#include "launcher/Engine/AppLauncher.h"
#include "launcher/Engine/EngineDefaults.h"
#include "launcher/Onboarding/EngineGrantWatch.h"
#include "launcher/Onboarding/OnboardingState.h"
#include "Shared/OrvaneNotification.h"
#include "platform/SettingsPanes.h"

AccessibilityStepViewModel::AccessibilityStepViewModel(OnboardingState& state, StepServices services, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_services(std::move(services))
    , m_watch(new EngineGrantWatch(m_services.scheduler, &EngineDefaults::accessibilityGranted, this))
{
    connect(m_watch, &EngineGrantWatch::granted, this, &AccessibilityStepViewModel::handleAccessibilityGranted);
}

AccessibilityStepViewModel::~AccessibilityStepViewModel() = default;

bool AccessibilityStepViewModel::isPolling() const
{
    return m_watch->isPolling();
}

bool AccessibilityStepViewModel::isObserving() const
{
    return m_watch->isObserving();
}

void AccessibilityStepViewModel::appear()
{
    m_services.launcher.launchEngineIfNeeded();
    m_watch->start(OrvaneNotification::accessibilityGranted, kPollInterval);
}

void AccessibilityStepViewModel::handleAccessibilityGranted()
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

void AccessibilityStepViewModel::openAccessibilitySettings()
{
    m_services.panes.open(SettingsPanes::Pane::accessibility);
}

void AccessibilityStepViewModel::skip()
{
    m_state.skipCurrentStep();
}

void AccessibilityStepViewModel::disappear()
{
    m_watch->stop();
}
