#pragma once
// The Accessibility page: starts the engine when shown, then waits for the
// engine's Accessibility grant (its stored flag every 0.5 s, or its
// "com.orvane.accessibilityGranted" notice); on the grant, once: closes the
// settings tool it opened, brings the window back and completes the step.

#include "launcher/Onboarding/WaitingStepViewModel.h"

#include <chrono>

class AccessibilityStepViewModel : public WaitingStepViewModel {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPollInterval{500};

    AccessibilityStepViewModel(OnboardingState& state, StepParts services, QObject* parent = nullptr);

    bool didAdvance() const { return m_didAdvance; }
    void appear() override;

protected:
    void handleGranted() override;

private:
    bool m_didAdvance = false;
};
