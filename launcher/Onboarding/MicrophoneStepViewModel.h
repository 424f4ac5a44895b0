#pragma once
// The Microphone page: registers and starts the engine when shown, then waits
// for the engine's microphone grant (its stored flag, read from the engine's
// file at once and every second, or its "com.orvane.micGranted" notice) and
// completes the step once.

#include "launcher/Onboarding/WaitingStepViewModel.h"

#include <chrono>

class MicrophoneStepViewModel : public WaitingStepViewModel {
    Q_OBJECT
    Q_PROPERTY(bool micGranted READ micGranted NOTIFY micGrantedChanged)
    // Set when "Open Sound Settings" found no program to open: what to install.
    Q_PROPERTY(QString settingsMissing READ settingsMissing NOTIFY settingsMissingChanged)
public:
    static constexpr std::chrono::milliseconds kPollInterval{1000};
    static inline const QString kResult = QStringLiteral("The microphone is ready.");

    MicrophoneStepViewModel(OnboardingState& state, StepParts services, QObject* parent = nullptr);

    bool micGranted() const { return m_micGranted; }
    QString settingsMissing() const { return m_settingsMissing; }
    // The page is on screen.
    void appear() override;

    Q_INVOKABLE void openMicrophoneSettings();

signals:
    void micGrantedChanged();
    void settingsMissingChanged();

protected:
    void handleGranted() override;

private:
    bool m_micGranted = false;
    QString m_settingsMissing;
};
