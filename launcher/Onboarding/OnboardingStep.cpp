#include "launcher/Onboarding/OnboardingStep.h"

namespace OnboardingSteps {

QList<OnboardingStep> all()
{
    return {OnboardingStep::welcome,  OnboardingStep::microphone, OnboardingStep::accessibility,
            OnboardingStep::shortcut, OnboardingStep::holdToTalk, OnboardingStep::microphoneTest};
}

std::optional<OnboardingStep> fromRawValue(int raw)
{
    if (raw < 0 || raw > rawValue(OnboardingStep::microphoneTest))
        return std::nullopt;
    return static_cast<OnboardingStep>(raw);
}

QString title(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::welcome: return QStringLiteral("Welcome");
    case OnboardingStep::microphone: return QStringLiteral("Microphone");
    case OnboardingStep::accessibility: return QStringLiteral("Accessibility");
    case OnboardingStep::shortcut: return QStringLiteral("Shortcut");
    case OnboardingStep::holdToTalk: return QStringLiteral("Hold to Talk");
    case OnboardingStep::microphoneTest: return QStringLiteral("Try It");
    }
    return {};
}

} // namespace OnboardingSteps
