#include "launcher/Onboarding/WaitingStepViewModel.h"

#include "launcher/Onboarding/EngineGrantWatch.h"
#include "launcher/Onboarding/OnboardingState.h"

WaitingStepViewModel::WaitingStepViewModel(OnboardingState& state, StepParts services,
                                           std::function<bool()> storedFlag, QObject* parent)
    : StepViewModel(parent)
    , m_state(state)
    , m_services(std::move(services))
    , m_watch(new EngineGrantWatch(m_services.scheduler, std::move(storedFlag), this))
{
    connect(m_watch, &EngineGrantWatch::granted, this, [this] { handleGranted(); });
}

WaitingStepViewModel::~WaitingStepViewModel() = default;

bool WaitingStepViewModel::isPolling() const
{
    return m_watch->isPolling();
}

bool WaitingStepViewModel::isObserving() const
{
    return m_watch->isObserving();
}

void WaitingStepViewModel::disappear()
{
    m_watch->stop();
}

void WaitingStepViewModel::skip()
{
    m_state.skipCurrentStep();
}
