#pragma once
// The Accessibility page: starts the engine when shown, then waits for the
// engine's Accessibility grant (its stored flag every 0.5 s, or its
// "com.orvane.accessibilityGranted" notice); on the grant, once: closes the
// settings tool it opened, brings the window back and completes the step.

#include "launcher/Onboarding/StepServices.h"

#include <QObject>
#include <chrono>

class EngineGrantWatch;
class OnboardingState;

class AccessibilityStepViewModel : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPollInterval{500};

    AccessibilityStepViewModel(OnboardingState& state, StepServices services, QObject* parent = nullptr);
    ~AccessibilityStepViewModel() override;

    bool didAdvance() const { return m_didAdvance; }
    bool isPolling() const;
    bool isObserving() const;

    void appear();
    // The page went away: the poll stops and the observer is removed.
    void disappear();

    Q_INVOKABLE void openAccessibilitySettings();
    Q_INVOKABLE void skip();

private:
    void handleAccessibilityGranted();

    OnboardingState& m_state;
    StepServices m_services;
    EngineGrantWatch* m_watch = nullptr;
    bool m_didAdvance = false;
};
