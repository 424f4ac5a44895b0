/*
 * A WaitingStepViewModel whose poll is readEngineAnswer, plus a check state exposed to the page.
 * appear starts the engine, starts the watch on the grant notice at kPollInterval, and arms a
 * one-shot timer that turns a still-checking state into noAnswer. handleGranted does the advance
 * at most once and stops both the polling and that timer.
 */
#include "launcher/Onboarding/AccessibilityStepViewModel.h"

#include "launcher/Engine/AppLauncher.h"
#include "launcher/Engine/EngineDefaults.h"
#include "launcher/Onboarding/EngineGrantWatch.h"
#include "launcher/Onboarding/OnboardingState.h"
#include "Shared/OrvaneNotification.h"
#include "platform/SettingsPanes.h"

AccessibilityStepViewModel::AccessibilityStepViewModel(OnboardingState& state, StepParts services, QObject* parent)
    : WaitingStepViewModel(state, std::move(services), [this] { return readEngineAnswer(); }, parent)
{
}

QString AccessibilityStepViewModel::checkStateName() const
{
    switch (m_checkState) {
    case CheckState::checking: return QStringLiteral("checking");
    case CheckState::granted: return QStringLiteral("granted");
    case CheckState::failed: return QStringLiteral("failed");
    case CheckState::noAnswer: return QStringLiteral("noAnswer");
    }
    return QString();
}

void AccessibilityStepViewModel::appear()
{
    m_services.launcher.launchEngineIfNeeded();
    m_watch->start(OrvaneNotification::accessibilityGranted, kPollInterval);
    m_noAnswer = ScopedTimer(&m_services.scheduler, m_services.scheduler.schedule(kNoAnswerDelay, [this] {
                                 // Only a state still at checking moves; a failed or granted state
                                 // set before the delay is kept.
                                 if (m_checkState == CheckState::checking)
                                     setCheckState(CheckState::noAnswer);
                             }));
}

void AccessibilityStepViewModel::disappear()
{
    m_noAnswer.cancel();
    WaitingStepViewModel::disappear();
}

bool AccessibilityStepViewModel::readEngineAnswer()
{
    const std::optional<bool> answer = EngineDefaults::accessibilityAnswer();
    // A missing answer leaves the state alone, so checking or noAnswer stays until the engine
    // writes a value.
    if (answer == false)
        setCheckState(CheckState::failed);
    return answer == true;
}

void AccessibilityStepViewModel::setCheckState(CheckState state)
{
    // changed is emitted only on a real change, so repeated refusals from the poll do not
    // re-signal the page.
    if (m_checkState == state)
        return;
    m_checkState = state;
    emit changed();
}

void AccessibilityStepViewModel::handleGranted()
{
    // The grant can arrive both by a poll and by the notice; only the first one advances.
    if (m_didAdvance)
        return;
    m_didAdvance = true;
    // Polling and the no-answer timer are stopped before the state is set, so no later poll or
    // timeout runs after the grant.
    m_watch->stopPolling();
    m_noAnswer.cancel();
    setCheckState(CheckState::granted);
    m_services.panes.closeOpened();
    if (m_services.raiseWindow)
        m_services.raiseWindow();
    completeAfterTelling(kResult);
}
