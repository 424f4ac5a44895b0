#pragma once
// Stand-ins for the menu-bar windows until the real ones exist: each call
// leaves a log line and nothing appears on screen. The engine installs them
// at start-up.

#include "Core/RecordingFeedback.h"

#include <memory>

class LoggingMenuBarPill : public MenuBarPill {
public:
    void setOnStartRecording(Action action) override { m_onStart = std::move(action); }
    void setOnStopRecording(Action action) override { m_onStop = std::move(action); }
    void show() override;
    void hide() override;
    void showRecording() override;
    void showProcessing() override;
    void updateMicName() override;
    void updateAudioLevel(float) override {}
    void showStatus(const QString& text, double durationSeconds) override;
    void showAccessibilityWarning() override;
    void showMicrophoneWarning() override;
    void clearAccessibilityWarning() override;
    void clearMicrophoneWarning() override;

private:
    Action m_onStart, m_onStop;
};

class LoggingFloatingIndicator : public FloatingIndicator {
public:
    void hide() override {}
    void showError(const QString& message) override;
    void showRetryableError(const QString& message) override;
    void showWarning(const QString& message) override;
    void showMicSuggestion(const QString& deviceName) override;
};

