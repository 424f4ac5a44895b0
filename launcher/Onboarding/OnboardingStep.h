#pragma once
// The six onboarding steps in their order, and what became of each.

#include <QList>
#include <QString>
#include <optional>

enum class OnboardingStep { welcome = 0, microphone = 1, accessibility = 2, shortcut = 3, holdToTalk = 4, microphoneTest = 5 };

// failed: gone through without working (a Try It that produced no text); not ticked.
enum class StepStatus { pending, current, completed, skipped, failed };

namespace OnboardingSteps {
// Every step in raw-value order.
QList<OnboardingStep> all();
std::optional<OnboardingStep> fromRawValue(int raw);
inline int rawValue(OnboardingStep step) { return static_cast<int>(step); }
// Shown in the checklist and sent to the engine with a completed step.
QString title(OnboardingStep step);
} // namespace OnboardingSteps
