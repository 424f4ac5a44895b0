#pragma once
// Stand-in for the status item until the real one exists: each call leaves
// a log line and nothing appears on screen. The engine installs it at start-up.

#include "Core/RecordingFeedback.h"

#include <memory>

class LoggingStatusBarController : public StatusBarController {
public:
    LoggingStatusBarController(Action onStart, Action onStop, Action onSettingsChanged);
    void setUpdaterController(Updater* updater) override;
    void setOnRetryTranscription(RetryAction action) override;
    void updateState(RecordingState state) override;
    void showConflictWarning(const std::optional<ShortcutConflict>& conflict) override;

private:
    Action m_onStart, m_onStop, m_onSettingsChanged;
    RetryAction m_onRetry;
};

std::unique_ptr<StatusBarController> makeLoggingStatusBar(StatusBarController::Action onStart,
                                                          StatusBarController::Action onStop,
                                                          StatusBarController::Action onSettingsChanged);
