#include "launcher/Onboarding/OnboardingContainerViewModel.h"

#include "launcher/Onboarding/AccessibilityStepViewModel.h"
#include "launcher/Onboarding/CompletionViewModel.h"
#include "launcher/Onboarding/HoldToTalkStepViewModel.h"
#include "launcher/Onboarding/MicrophoneStepViewModel.h"
#include "launcher/Onboarding/MicrophoneTestStepViewModel.h"
#include "launcher/Onboarding/ShortcutStepViewModel.h"
#include "launcher/Onboarding/WelcomeStepViewModel.h"

OnboardingContainerViewModel::OnboardingContainerViewModel(StepParts services, std::function<void()> onComplete,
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
    if (auto* page = qobject_cast<StepViewModel*>(m_page))
        page->disappear();
}

void OnboardingContainerViewModel::showPageForIndex()
{
    if (m_state.currentStepIndex() == m_pageIndex)
        return;
    m_pageIndex = m_state.currentStepIndex();

    // The leaving page stops now: a late grant must never complete the next step.
    QPointer<QObject> old = m_page;
    if (auto* leaving = qobject_cast<StepViewModel*>(old))
        leaving->disappear();

    QObject* page = nullptr;
    if (m_state.isFinished()) {
        page = new CompletionViewModel(m_state, m_onComplete, this);
        m_pageKind = QStringLiteral("completion");
    } else {
        switch (m_state.currentStep()) {
        case OnboardingStep::welcome:
            page = new WelcomeStepViewModel(m_state, this);
            m_pageKind = QStringLiteral("welcome");
            break;
        case OnboardingStep::microphone:
            page = new MicrophoneStepViewModel(m_state, m_services, this);
            m_pageKind = QStringLiteral("microphone");
            break;
        case OnboardingStep::accessibility:
            page = new AccessibilityStepViewModel(m_state, m_services, this);
            m_pageKind = QStringLiteral("accessibility");
            break;
        case OnboardingStep::shortcut:
            page = new ShortcutStepViewModel(m_state, m_services.scheduler, {}, this);
            m_pageKind = QStringLiteral("shortcut");
            break;
        case OnboardingStep::holdToTalk:
            page = new HoldToTalkStepViewModel(m_state, {}, this);
            m_pageKind = QStringLiteral("holdToTalk");
            break;
        case OnboardingStep::microphoneTest:
            page = new MicrophoneTestStepViewModel(m_state, m_services.scheduler, {}, this);
            m_pageKind = QStringLiteral("microphoneTest");
            break;
        }
    }
    m_page = page;
    emit pageChanged();
    if (old)
        old->deleteLater();
    // "On appear" runs once the page is up, never inside the step change that made it.
    if (auto* stepPage = qobject_cast<StepViewModel*>(page)) {
        QMetaObject::invokeMethod(this, [stepPage = QPointer<StepViewModel>(stepPage), this] {
            // Only the page still on screen appears (a quick step change may have replaced it).
            if (stepPage && stepPage == m_page)
                stepPage->appear();
        }, Qt::QueuedConnection);
    }
}
