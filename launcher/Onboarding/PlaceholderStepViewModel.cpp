#include "launcher/Onboarding/PlaceholderStepViewModel.h"

#include "launcher/Onboarding/OnboardingState.h"

PlaceholderStepViewModel::PlaceholderStepViewModel(OnboardingState& state, QString title, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_title(std::move(title))
{
}

void PlaceholderStepViewModel::skip()
{
    m_state.skipCurrentStep();
}
