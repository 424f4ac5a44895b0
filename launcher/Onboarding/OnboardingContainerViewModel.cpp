#include "launcher/Onboarding/OnboardingContainerViewModel.h"

#include "launcher/Onboarding/AccessibilityStepViewModel.h"
#include "launcher/Onboarding/CompletionViewModel.h"
#include "launcher/Onboarding/MicrophoneStepViewModel.h"
#include "launcher/Onboarding/PlaceholderStepViewModel.h"
#include "launcher/Onboarding/WelcomeStepViewModel.h"

OnboardingContainerViewModel::OnboardingContainerViewModel(StepServices services, std::function<void()> onComplete,
                                                           OnboardingState::Poster poster, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_onComplete(std::move(onComplete))
    , m_state(std::move(poster))
{
    connect(&m_state, &OnboardingState::changed, this, &OnboardingContainerViewModel::showPageForIndex);
    showPageForIndex();
}

OnboardingContainerViewModel::~OnboardingContainerViewModel()
{
    if (auto* waiting = qobject_cast<WaitingStepViewModel*>(m_page))
        waiting->disappear();
}

void OnboardingContainerViewModel::showPageForIndex()
{
    if (m_state.currentStepIndex() == m_pageIndex)
        return;
    m_pageIndex = m_state.currentStepIndex();

    // The leaving page stops now: a late grant must never complete the next step.
    QPointer<QObject> old = m_page;
    if (auto* waiting = qobject_cast<WaitingStepViewModel*>(old))
        waiting->disappear();

    QObject* page = nullptr;
    std::function<void()> appear;
    if (m_state.isFinished()) {
        page = new CompletionViewModel(m_state, m_onComplete, this);
        m_pageKind = QStringLiteral("completion");
    } else {
        switch (m_state.currentStep()) {
        case OnboardingStep::welcome:
            page = new WelcomeStepViewModel(m_state, this);
            m_pageKind = QStringLiteral("welcome");
            break;
        case OnboardingStep::microphone: {
            auto* mic = new MicrophoneStepViewModel(m_state, m_services, this);
            appear = [mic = QPointer(mic)] { if (mic) mic->appear(); };
            page = mic;
            m_pageKind = QStringLiteral("microphone");
            break;
        }
        case OnboardingStep::accessibility: {
            auto* access = new AccessibilityStepViewModel(m_state, m_services, this);
            appear = [access = QPointer(access)] { if (access) access->appear(); };
            page = access;
            m_pageKind = QStringLiteral("accessibility");
            break;
        }
        case OnboardingStep::shortcut:
        case OnboardingStep::holdToTalk:
        case OnboardingStep::microphoneTest:
            page = new PlaceholderStepViewModel(m_state, OnboardingSteps::title(m_state.currentStep()), this);
            m_pageKind = QStringLiteral("placeholder");
            break;
        }
    }
    m_page = page;
    emit pageChanged();
    if (old)
        old->deleteLater();
    // "On appear" runs once the page is up, never inside the step change that made it.
    if (appear)
        QMetaObject::invokeMethod(this, appear, Qt::QueuedConnection);
}
