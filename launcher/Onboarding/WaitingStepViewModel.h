#pragma once
// What the two waiting pages (Microphone, Accessibility) share: the watch on
// the engine's grant, the skip button and the stop when the page goes away.

#include "launcher/Onboarding/StepParts.h"
#include "launcher/Onboarding/StepViewModel.h"
#include "platform/Scheduler.h"

#include <chrono>

#include <functional>

class EngineGrantWatch;
class OnboardingState;

class WaitingStepViewModel : public StepViewModel {
    Q_OBJECT
    // What the page found once the grant came ("" while it waits): shown and
    // read out before the page moves on.
    Q_PROPERTY(QString resultText READ resultText NOTIFY resultTextChanged)
public:
    // How long a page that completed by itself keeps its result on screen, so
    // a screen reader has said it before the next page speaks.
    static constexpr std::chrono::milliseconds kResultPause{2000};

    ~WaitingStepViewModel() override;

    QString resultText() const { return m_resultText; }

    bool isPolling() const;
    bool isObserving() const;
    // The page went away: the poll stops and the observer is removed.
    void disappear() override;

    // Skip while the result is being told: the step is complete, not skipped.
    Q_INVOKABLE void skip();

signals:
    void resultTextChanged();

protected:
    WaitingStepViewModel(OnboardingState& state, StepParts services, std::function<bool()> storedFlag,
                         QObject* parent);
    // The grant was seen (poll or notice); may come more than once.
    virtual void handleGranted() = 0;
    // Tells `text`, then completes the step after kResultPause.
    void completeAfterTelling(const QString& text);

    OnboardingState& m_state;
    StepParts m_services;
    EngineGrantWatch* m_watch = nullptr;

private:
    QString m_resultText;
    bool m_completing = false;
    ScopedTimer m_moveOn;
};
