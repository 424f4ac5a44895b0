#pragma once
// The Accessibility page: starts the engine when shown, then waits for the
// engine's Accessibility grant (its stored flag every 0.5 s, or its
// "com.orvane.accessibilityGranted" notice); on the grant, once: closes the
// settings tool it opened, brings the window back and completes the step.
// Until the engine has answered the page only says it is checking; it gives
// the advice for a session without the X extensions once the engine has
// refused, or when no answer came within a few seconds.

#include "launcher/Onboarding/WaitingStepViewModel.h"
#include "platform/Scheduler.h"

#include <chrono>

class AccessibilityStepViewModel : public WaitingStepViewModel {
    Q_OBJECT
    // "checking", "granted", "failed" or "noAnswer".
    Q_PROPERTY(QString checkState READ checkStateName NOTIFY changed)
public:
    enum class CheckState { checking, granted, failed, noAnswer };

    static constexpr std::chrono::milliseconds kPollInterval{500};
    static inline const QString kResult = QStringLiteral("Orvane can hear your shortcut and type.");
    // Long enough for an engine just launched to start and check.
    static constexpr std::chrono::milliseconds kNoAnswerDelay{5000};

    AccessibilityStepViewModel(OnboardingState& state, StepParts services, QObject* parent = nullptr);

    bool didAdvance() const { return m_didAdvance; }
    CheckState checkState() const { return m_checkState; }
    QString checkStateName() const;
    void appear() override;
    void disappear() override;

signals:
    void changed();

protected:
    void handleGranted() override;

private:
    // One poll: true once the engine has granted; a refusal is noted.
    bool readEngineAnswer();
    void setCheckState(CheckState state);

    bool m_didAdvance = false;
    CheckState m_checkState = CheckState::checking;
    ScopedTimer m_noAnswer;
};
