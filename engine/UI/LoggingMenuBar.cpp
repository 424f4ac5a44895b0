#include "UI/LoggingMenuBar.h"

#include "Helpers/DebugLog.h"

LoggingStatusBarController::LoggingStatusBarController(Action onStart, Action onStop, Action onSettingsChanged)
    : m_onStart(std::move(onStart)), m_onStop(std::move(onStop)), m_onSettingsChanged(std::move(onSettingsChanged))
{
    debugLog(QStringLiteral("[UI] status item: no tray window in this build; state changes are logged"));
}

void LoggingStatusBarController::setUpdaterController(Updater*) {}
void LoggingStatusBarController::setOnRetryTranscription(RetryAction action) { m_onRetry = std::move(action); }
void LoggingStatusBarController::updateState(RecordingState state) { debugLog(QStringLiteral("[UI] state: ") + rawValue(state)); }
void LoggingStatusBarController::showConflictWarning(const std::optional<ShortcutConflict>& conflict)
{
    if (conflict)
        debugLog(QStringLiteral("[UI] conflict banner: ") + conflict->message());
}

void LoggingMenuBarPill::show() { debugLog(QStringLiteral("[UI] pill: idle")); }
void LoggingMenuBarPill::hide() { debugLog(QStringLiteral("[UI] pill: hidden")); }
void LoggingMenuBarPill::showRecording() { debugLog(QStringLiteral("[UI] pill: recording")); }
void LoggingMenuBarPill::showProcessing() { debugLog(QStringLiteral("[UI] pill: processing")); }
void LoggingMenuBarPill::updateMicName() {}
void LoggingMenuBarPill::showStatus(const QString& text, double) { debugLog(QStringLiteral("[UI] pill status: ") + text); }
void LoggingMenuBarPill::showAccessibilityWarning() { debugLog(QStringLiteral("[UI] pill: accessibility warning")); }
void LoggingMenuBarPill::showMicrophoneWarning() { debugLog(QStringLiteral("[UI] pill: microphone warning")); }
void LoggingMenuBarPill::clearAccessibilityWarning() {}
void LoggingMenuBarPill::clearMicrophoneWarning() {}

void LoggingFloatingIndicator::showError(const QString& message) { debugLog(QStringLiteral("[UI] indicator error: ") + message); }
void LoggingFloatingIndicator::showRetryableError(const QString& message)
{
    debugLog(QStringLiteral("[UI] indicator retryable error: ") + message);
}
void LoggingFloatingIndicator::showWarning(const QString& message) { debugLog(QStringLiteral("[UI] indicator warning: ") + message); }
void LoggingFloatingIndicator::showMicSuggestion(const QString& deviceName)
{
    debugLog(QStringLiteral("[UI] indicator: ") + deviceName + QStringLiteral(" connected \u2014 switch in Settings"));
}

std::unique_ptr<StatusBarController> makeLoggingStatusBar(StatusBarController::Action onStart,
                                                          StatusBarController::Action onStop,
                                                          StatusBarController::Action onSettingsChanged)
{
    return std::make_unique<LoggingStatusBarController>(std::move(onStart), std::move(onStop),
                                                        std::move(onSettingsChanged));
}
