#pragma once
// A pill and an indicator that show nothing, for tests that never look at them.

#include "Core/Common/RecordingFeedback.h"

#include <QStringList>

class SilentPill : public MenuBarPill {
public:
    void setOnStartRecording(Action) override {}
    void setOnStopRecording(Action) override {}
    void show() override {}
    void hide() override {}
    void showIdle() override {}
    void showRecording() override {}
    void showProcessing() override {}
    void updateMicName() override {}
    void updateAudioLevel(float) override {}
    void showStatus(const QString&, double) override {}
    void showAccessibilityWarning() override {}
    void showMicrophoneWarning() override {}
    void clearAccessibilityWarning() override {}
    void clearMicrophoneWarning() override {}
};

class SilentIndicator : public FloatingIndicator {
public:
    void hide() override {}
    void showError(const QString&) override {}
    void showRetryableError(const QString&) override {}
    void showWarning(const QString&) override {}
    void showMicSuggestion(const QString&) override {}
};

// Silent but for the warnings, which it keeps in the order shown.
class WarningsSeenIndicator : public SilentIndicator {
public:
    void showWarning(const QString& message) override { shown << message; }
    QStringList shown;
};
