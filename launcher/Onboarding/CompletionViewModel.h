#pragma once
// The last page: one warning per skipped step, and "Launch Orvane".

#include "launcher/Onboarding/OnboardingStep.h"

#include <QObject>
#include <QStringList>
#include <functional>

class OnboardingState;

class CompletionViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList warnings READ warnings CONSTANT)
public:
    CompletionViewModel(const OnboardingState& state, std::function<void()> onComplete, QObject* parent = nullptr);

    static QString warningText(OnboardingStep step);
    // The warnings of the skipped steps, in step order.
    QStringList warnings() const;

    Q_INVOKABLE void launch();

private:
    const OnboardingState& m_state;
    std::function<void()> m_onComplete;
};
