#include "launcher/Onboarding/OnboardingState.h"

#include "Shared/OrvaneNotification.h"
#include "platform/SessionBus.h"

OnboardingState::OnboardingState(Poster poster, QObject* parent)
    : QObject(parent)
    , m_poster(std::move(poster))
    , m_steps(OnboardingSteps::all())
{
    if (!m_poster) {
        m_poster = [](const QString& name, const QString& object, const QVariantMap& userInfo) {
            SessionBus::postNotice(name, object, userInfo);
        };
    }
    for (OnboardingStep step : std::as_const(m_steps))
        m_statuses.insert(step, StepStatus::pending);
    m_statuses.insert(m_steps.first(), StepStatus::current);
}

OnboardingStep OnboardingState::currentStep() const
{
    return isFinished() ? m_steps.last() : m_steps.at(m_index);
}

void OnboardingState::setStatusTable(const QHash<OnboardingStep, StepStatus>& table)
{
    m_statuses = table;
    emit changed();
}

void OnboardingState::completeCurrentStep()
{
    if (isFinished())
        return;
    const OnboardingStep step = m_steps.at(m_index);
    m_statuses.insert(step, StepStatus::completed);
    m_poster(OrvaneNotification::onboardingStep, OnboardingSteps::title(step),
             {{QStringLiteral("step"), OnboardingSteps::rawValue(step)}});
    advanceToNextStep();
}

void OnboardingState::skipCurrentStep()
{
    if (isFinished())
        return;
    // The engine hears nothing of skipped steps.
    m_statuses.insert(m_steps.at(m_index), StepStatus::skipped);
    advanceToNextStep();
}

void OnboardingState::failCurrentStep(const QString& warning)
{
    if (isFinished())
        return;
    // Not a completed step: the engine hears nothing of it either.
    const OnboardingStep step = m_steps.at(m_index);
    m_statuses.insert(step, StepStatus::failed);
    m_failures.insert(step, warning);
    advanceToNextStep();
}

void OnboardingState::advanceToNextStep()
{
    ++m_index;
    if (!isFinished())
        m_statuses.insert(m_steps.at(m_index), StepStatus::current);
    emit changed();
}

QVariantList OnboardingState::stepStatusList() const
{
    QVariantList out;
    for (OnboardingStep step : m_steps)
        out.append(static_cast<int>(status(step)));
    return out;
}

QStringList OnboardingState::stepTitles() const
{
    QStringList out;
    for (OnboardingStep step : m_steps)
        out.append(OnboardingSteps::title(step));
    return out;
}
