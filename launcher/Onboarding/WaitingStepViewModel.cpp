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
    m_moveOn.cancel();
}

void WaitingStepViewModel::skip()
{
    if (m_completing) {
        m_moveOn.cancel();
        m_completing = false;
        m_state.completeCurrentStep();
        return;
    }
    m_state.skipCurrentStep();
}

void WaitingStepViewModel::completeAfterTelling(const QString& text)
{
    if (m_completing)
        return;
    m_completing = true;
    m_resultText = text;
    emit resultTextChanged();
    m_moveOn = ScopedTimer(&m_services.scheduler, m_services.scheduler.schedule(kResultPause, [this] {
                               m_completing = false;
                               m_state.completeCurrentStep();
                           }));
}
