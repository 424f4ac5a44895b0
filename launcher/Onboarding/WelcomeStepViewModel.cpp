#include "launcher/Onboarding/WelcomeStepViewModel.h"

#include "launcher/Onboarding/OnboardingState.h"

WelcomeStepViewModel::WelcomeStepViewModel(OnboardingState& state, QObject* parent)
    : QObject(parent)
    , m_state(state)
{
}

void WelcomeStepViewModel::getStarted()
{
    m_state.completeCurrentStep();
}
