#pragma once
// What the two waiting pages (Microphone, Accessibility) share: the watch on
// the engine's grant, the skip button and the stop when the page goes away.

#include "launcher/Onboarding/StepParts.h"
#include "launcher/Onboarding/StepViewModel.h"

#include <functional>

class EngineGrantWatch;
class OnboardingState;

class WaitingStepViewModel : public StepViewModel {
    Q_OBJECT
public:
    ~WaitingStepViewModel() override;

    bool isPolling() const;
    bool isObserving() const;
    // The page went away: the poll stops and the observer is removed.
    void disappear() override;

    Q_INVOKABLE void skip();

protected:
    WaitingStepViewModel(OnboardingState& state, StepParts services, std::function<bool()> storedFlag,
                         QObject* parent);
    // The grant was seen (poll or notice); may come more than once.
    virtual void handleGranted() = 0;

    OnboardingState& m_state;
    StepParts m_services;
    EngineGrantWatch* m_watch = nullptr;
};
