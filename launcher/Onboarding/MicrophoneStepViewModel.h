#pragma once
// The Microphone page: registers and starts the engine when shown, then waits
// for the engine's microphone grant (its stored flag, read from the engine's
// file at once and every second, or its "com.orvane.micGranted" notice) and
// completes the step once.

#include "launcher/Onboarding/StepServices.h"

#include <QObject>
#include <chrono>

class EngineGrantWatch;
class OnboardingState;

class MicrophoneStepViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool micGranted READ micGranted NOTIFY micGrantedChanged)
public:
    static constexpr std::chrono::milliseconds kPollInterval{1000};

    MicrophoneStepViewModel(OnboardingState& state, StepServices services, QObject* parent = nullptr);
    ~MicrophoneStepViewModel() override;

    bool micGranted() const { return m_micGranted; }
    bool isPolling() const;
    bool isObserving() const;

    // The page is on screen.
    void appear();
    // The page went away: the poll stops and the observer is removed.
    void disappear();

    Q_INVOKABLE void openMicrophoneSettings();
    Q_INVOKABLE void skip();

signals:
    void micGrantedChanged();

private:
    void handleGranted();

    OnboardingState& m_state;
    StepServices m_services;
    EngineGrantWatch* m_watch = nullptr;
    bool m_micGranted = false;
};
