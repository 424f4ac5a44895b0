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

std::unique_ptr<StatusBarController> makeLoggingStatusBar(StatusBarController::Action onStart,
                                                          StatusBarController::Action onStop,
                                                          StatusBarController::Action onSettingsChanged)
{
    return std::make_unique<LoggingStatusBarController>(std::move(onStart), std::move(onStop),
                                                        std::move(onSettingsChanged));
}
