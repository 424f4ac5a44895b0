/*
 * Builds the last onboarding page from OnboardingState: the list of warnings in step order, a
 * title chosen by whether any step failed, and the launch action. Skipped steps take the fixed
 * text of warningText, while failed ones take the state's own failure warning.
 */
#include "launcher/Onboarding/CompletionViewModel.h"

#include "launcher/Onboarding/OnboardingState.h"

CompletionViewModel::CompletionViewModel(const OnboardingState& state, std::function<void()> onComplete, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_onComplete(std::move(onComplete))
{
}

QString CompletionViewModel::warningText(OnboardingStep step)
{
    switch (step) {
    // Welcome has no warning, so a skipped welcome adds an empty string to the list.
    case OnboardingStep::welcome: return QString();
    case OnboardingStep::microphone:
        return QStringLiteral("Recording needs microphone access. Grant it to OrvaneEngine in Settings > Privacy.");
    case OnboardingStep::accessibility:
        return QStringLiteral("Your shortcut won't work yet, but you can record from the tray. Fix this in Settings > Accessibility.");
    case OnboardingStep::shortcut:
        return QStringLiteral("Using the default shortcut (Alt+Space). You can change it in Settings.");
    case OnboardingStep::holdToTalk:
        return QStringLiteral("Hold-to-talk isn't set up. You can enable it in Settings anytime.");
    case OnboardingStep::microphoneTest:
        return QStringLiteral("You skipped the mic test. No worries - try recording anytime from the tray.");
    }
    return {};
}

QStringList CompletionViewModel::warnings() const
{
    QStringList out;
    for (OnboardingStep step : m_state.steps()) {
        // A step missing from stepStatuses counts as pending and adds no warning.
        switch (m_state.stepStatuses().value(step, StepStatus::pending)) {
        case StepStatus::skipped: out.append(warningText(step)); break;
        case StepStatus::failed: out.append(m_state.failureWarning(step)); break;
        case StepStatus::pending:
        case StepStatus::current:
        case StepStatus::completed: break;
        }
    }
    return out;
}

bool CompletionViewModel::dictationWorks() const
{
    for (OnboardingStep step : m_state.steps()) {
        // Only failed counts here. Skipped steps still leave dictation working, so the title can
        // read "You're all set!" while warnings are listed.
        if (m_state.status(step) == StepStatus::failed)
            return false;
    }
    return true;
}

QString CompletionViewModel::title() const
{
    return dictationWorks() ? QStringLiteral("You're all set!") : QStringLiteral("Almost ready");
}

void CompletionViewModel::launch()
{
    // Without a callback the launch button does nothing.
    if (m_onComplete)
        m_onComplete();
}
