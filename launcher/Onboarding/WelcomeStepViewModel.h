#pragma once
// The Welcome page: "Get Started" completes the step at once. (The desktop
// has no per-program notification grant to ask for.)

#include <QObject>

class OnboardingState;

class WelcomeStepViewModel : public QObject {
    Q_OBJECT
public:
    explicit WelcomeStepViewModel(OnboardingState& state, QObject* parent = nullptr);
    Q_INVOKABLE void getStarted();

private:
    OnboardingState& m_state;
};
