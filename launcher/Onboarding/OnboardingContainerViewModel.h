#pragma once
// The onboarding window's root: owns the onboarding state and the view model
// of the page on the right (one step page at a time, then the completion page).
// A page is made anew at each step change and the previous one stops at once.

#include "launcher/Onboarding/OnboardingState.h"
#include "launcher/Onboarding/StepParts.h"

#include <QObject>
#include <QPointer>
#include <functional>

class OnboardingContainerViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(OnboardingState* state READ statePointer CONSTANT)
    Q_PROPERTY(QObject* page READ page NOTIFY pageChanged)
    // "welcome", "microphone", "accessibility", "shortcut", "holdToTalk", "microphoneTest" or "completion".
    Q_PROPERTY(QString pageKind READ pageKind NOTIFY pageChanged)
public:
    OnboardingContainerViewModel(StepParts services, std::function<void()> onComplete,
                                 OnboardingState::Poster poster = {}, QObject* parent = nullptr);
    ~OnboardingContainerViewModel() override;

    OnboardingState& state() { return m_state; }
    QObject* page() const { return m_page; }
    QString pageKind() const { return m_pageKind; }

signals:
    void pageChanged();

private:
    OnboardingState* statePointer() { return &m_state; }
    void showPageForIndex();

    StepParts m_services;
    std::function<void()> m_onComplete;
    OnboardingState m_state;
    QPointer<QObject> m_page;
    QString m_pageKind;
    int m_pageIndex = -1;
};
