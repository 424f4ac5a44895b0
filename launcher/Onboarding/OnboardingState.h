#pragma once
// The onboarding's view model shared by all its views: which step is on
// screen, the status of every step, and the move to the next one. A completed
// step is announced to the engine ("com.orvane.onboardingStep").

#include "launcher/Onboarding/OnboardingStep.h"

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <functional>

class OnboardingState : public QObject {
    Q_OBJECT
    Q_PROPERTY(int currentStepIndex READ currentStepIndex NOTIFY changed)
    Q_PROPERTY(int currentStep READ currentStepRaw NOTIFY changed)
    Q_PROPERTY(bool finished READ isFinished NOTIFY changed)
    // Per step in order: the StepStatus as an integer (pending when the table has no entry).
    Q_PROPERTY(QVariantList stepStatuses READ stepStatusList NOTIFY changed)
    Q_PROPERTY(QStringList stepTitles READ stepTitles CONSTANT)
public:
    using Poster = std::function<void(const QString& name, const QString& object, const QVariantMap& userInfo)>;

    // Posts on the session bus unless given another poster.
    explicit OnboardingState(Poster poster = {}, QObject* parent = nullptr);

    const QList<OnboardingStep>& steps() const { return m_steps; }
    int currentStepIndex() const { return m_index; }
    bool isFinished() const { return m_index >= m_steps.size(); }
    // The step on screen; the last step once all are done.
    OnboardingStep currentStep() const;
    // The status table; a step may have no entry (read as pending).
    const QHash<OnboardingStep, StepStatus>& stepStatuses() const { return m_statuses; }
    StepStatus status(OnboardingStep step) const { return m_statuses.value(step, StepStatus::pending); }
    // For tests of the views: a table without some entries.
    void setStatusTable(const QHash<OnboardingStep, StepStatus>& table);

    Q_INVOKABLE void completeCurrentStep();
    Q_INVOKABLE void skipCurrentStep();
    // The step was gone through but did not work: it moves on unticked, and
    // `warning` (what went wrong, what to do) waits for the last page.
    void failCurrentStep(const QString& warning);
    // The warning a failed step left; empty for any other.
    QString failureWarning(OnboardingStep step) const { return m_failures.value(step); }

signals:
    void changed();

private:
    int currentStepRaw() const { return OnboardingSteps::rawValue(currentStep()); }
    QVariantList stepStatusList() const;
    QStringList stepTitles() const;
    void advanceToNextStep();

    Poster m_poster;
    QList<OnboardingStep> m_steps;
    QHash<OnboardingStep, StepStatus> m_statuses;
    QHash<OnboardingStep, QString> m_failures;
    int m_index = 0;
};
