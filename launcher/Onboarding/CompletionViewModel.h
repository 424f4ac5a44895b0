#pragma once
// The last page: one warning per skipped step and per step that did not
// work, a title that says whether dictation works yet, and "Launch Orvane".

#include "launcher/Onboarding/OnboardingStep.h"

#include <QObject>
#include <QStringList>
#include <functional>

class OnboardingState;

class CompletionViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList warnings READ warnings CONSTANT)
    Q_PROPERTY(bool dictationWorks READ dictationWorks CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
public:
    CompletionViewModel(const OnboardingState& state, std::function<void()> onComplete, QObject* parent = nullptr);

    static QString warningText(OnboardingStep step);
    // The warnings of the skipped and the failed steps, in step order.
    QStringList warnings() const;
    // False once a step that proves dictation (Try It) was gone through and failed.
    bool dictationWorks() const;
    QString title() const;

    Q_INVOKABLE void launch();

private:
    const OnboardingState& m_state;
    std::function<void()> m_onComplete;
};
