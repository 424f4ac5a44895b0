#include "UI/LoggingMenuBar.h"

#include "Helpers/DebugLog.h"

namespace {
void note(const QString& line) { DebugLog::shared().log(QStringLiteral("[UI] ") + line); }
} // namespace

LoggingStatusBarController::LoggingStatusBarController(Action onStart, Action onStop, Action onSettingsChanged)
    : m_onStart(std::move(onStart)), m_onStop(std::move(onStop)), m_onSettingsChanged(std::move(onSettingsChanged))
{
    note(QStringLiteral("status item: no tray window in this build; state changes are logged"));
}

void LoggingStatusBarController::setUpdaterController(Updater*) {}
void LoggingStatusBarController::setOnRetryTranscription(RetryAction action) { m_onRetry = std::move(action); }
void LoggingStatusBarController::updateState(RecordingState state) { note(QStringLiteral("state: ") + rawValue(state)); }
void LoggingStatusBarController::showConflictWarning(const std::optional<ShortcutConflict>& conflict)
{
    if (conflict)
        note(QStringLiteral("conflict banner: ") + conflict->message());
}

void LoggingMenuBarPill::show() { note(QStringLiteral("pill: idle")); }
void LoggingMenuBarPill::hide() { note(QStringLiteral("pill: hidden")); }
void LoggingMenuBarPill::showRecording() { note(QStringLiteral("pill: recording")); }
void LoggingMenuBarPill::showProcessing() { note(QStringLiteral("pill: processing")); }
void LoggingMenuBarPill::updateMicName() {}
void LoggingMenuBarPill::showStatus(const QString& text, double) { note(QStringLiteral("pill status: ") + text); }
void LoggingMenuBarPill::showAccessibilityWarning() { note(QStringLiteral("pill: accessibility warning")); }
void LoggingMenuBarPill::showMicrophoneWarning() { note(QStringLiteral("pill: microphone warning")); }
void LoggingMenuBarPill::clearAccessibilityWarning() {}
void LoggingMenuBarPill::clearMicrophoneWarning() {}

void LoggingFloatingIndicator::showError(const QString& message) { note(QStringLiteral("indicator error: ") + message); }
void LoggingFloatingIndicator::showRetryableError(const QString& message)
{
    note(QStringLiteral("indicator retryable error: ") + message);
}
void LoggingFloatingIndicator::showWarning(const QString& message) { note(QStringLiteral("indicator warning: ") + message); }
void LoggingFloatingIndicator::showMicSuggestion(const QString& deviceName)
{
    note(QStringLiteral("indicator: ") + deviceName + QStringLiteral(" connected \u2014 switch in Settings"));
}

std::unique_ptr<StatusBarController> makeLoggingStatusBar(StatusBarController::Action onStart,
                                                          StatusBarController::Action onStop,
                                                          StatusBarController::Action onSettingsChanged)
{
    return std::make_unique<LoggingStatusBarController>(std::move(onStart), std::move(onStop),
                                                        std::move(onSettingsChanged));
}
