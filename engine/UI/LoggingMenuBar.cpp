/*
 * Implements the pill and indicator interfaces by writing a debug log line for each call that
 * would change what is seen. The microphone name, audio level, warning clears and the indicator's
 * hide do nothing.
 */
#include "UI/LoggingMenuBar.h"

#include "Helpers/DebugLog.h"

void LoggingMenuBarPill::show() { debugLog(QStringLiteral("[UI] pill: idle")); }
void LoggingMenuBarPill::hide() { debugLog(QStringLiteral("[UI] pill: hidden")); }
void LoggingMenuBarPill::showRecording() { debugLog(QStringLiteral("[UI] pill: recording")); }
void LoggingMenuBarPill::showProcessing() { debugLog(QStringLiteral("[UI] pill: processing")); }
// The microphone name is neither read nor logged.
void LoggingMenuBarPill::updateMicName() {}
// The duration is ignored; only the text is logged.
void LoggingMenuBarPill::showStatus(const QString& text, double) { debugLog(QStringLiteral("[UI] pill status: ") + text); }
void LoggingMenuBarPill::showAccessibilityWarning() { debugLog(QStringLiteral("[UI] pill: accessibility warning")); }
void LoggingMenuBarPill::showMicrophoneWarning() { debugLog(QStringLiteral("[UI] pill: microphone warning")); }
void LoggingMenuBarPill::clearAccessibilityWarning() {}
void LoggingMenuBarPill::clearMicrophoneWarning() {}

// Each indicator call logs its text behind a prefix naming the kind of card.
void LoggingFloatingIndicator::showError(const QString& message) { debugLog(QStringLiteral("[UI] indicator error: ") + message); }
void LoggingFloatingIndicator::showRetryableError(const QString& message)
{
    debugLog(QStringLiteral("[UI] indicator retryable error: ") + message);
}
void LoggingFloatingIndicator::showWarning(const QString& message) { debugLog(QStringLiteral("[UI] indicator warning: ") + message); }
void LoggingFloatingIndicator::showMicSuggestion(const QString& deviceName)
{
    // The log line names the connected device and points to Settings.
    debugLog(QStringLiteral("[UI] indicator: ") + deviceName + QStringLiteral(" connected \u2014 switch in Settings"));
}

