#pragma once
// What the engine's core reports through to the menu-bar interface: the
// status item and popover, the floating pill and the floating message
// indicator. The UI implements them and the application hands them to whatever
// shows itself on them; all calls come on the main thread.

#include "Core/Common/RecordingState.h"
#include "Core/Common/ShortcutConflict.h"

#include <QRect>
#include <QString>
#include <functional>
#include <optional>

class Updater;

class StatusBarController {
public:
    using Action = std::function<void()>;
    using RetryAction = std::function<void(const QString& audioFile, const QString& historyEntryId)>;

    virtual ~StatusBarController() = default;
    virtual void setUpdaterController(Updater* updater) = 0;
    virtual void setOnRetryTranscription(RetryAction action) = 0;
    virtual void updateState(RecordingState state) = 0;
    virtual void showConflictWarning(const std::optional<ShortcutConflict>& conflict) = 0;
    // The shortcut in effect changed: what names it (the idle tooltip) reads it again.
    virtual void shortcutChanged() = 0;
    // Opens the panel with the keyboard on it: the way to every window where
    // the tray cannot be reached by keyboard.
    virtual void openPanel() {}
};

class MenuBarPill {
public:
    using Action = std::function<void()>;

    virtual ~MenuBarPill() = default;

    virtual void setOnStartRecording(Action action) = 0;
    virtual void setOnStopRecording(Action action) = 0;
    // Visibility only: a dictation's look stays (settings saved mid-dictation).
    virtual void show() = 0;
    virtual void hide() = 0;
    // The idle look after a dictation, shown or not.
    virtual void showIdle() = 0;
    virtual void showRecording() = 0;
    virtual void showProcessing() = 0;
    virtual void updateMicName() = 0;
    // Any thread: the live level comes on the recorder's capture thread.
    virtual void updateAudioLevel(float level) = 0;
    virtual void showStatus(const QString& text, double durationSeconds) = 0;
    // The engine's idle state line ("Ready", or what stops a dictation), for
    // what the idle pill tells a screen reader.
    virtual void showReadiness(const QString& stateLine) { (void)stateLine; }
    virtual void showAccessibilityWarning() = 0;
    virtual void showMicrophoneWarning() = 0;
    virtual void clearAccessibilityWarning() = 0;
    virtual void clearMicrophoneWarning() = 0;
    // Where the pill's window is on screen (Qt's coordinates), for windows
    // that must open clear of it; null while it is not shown.
    virtual QRect screenFrame() const { return {}; }
};

class FloatingIndicator {
public:
    virtual ~FloatingIndicator() = default;

    virtual void hide() = 0;
    virtual void showError(const QString& message) = 0;
    virtual void showRetryableError(const QString& message) = 0;
    virtual void showWarning(const QString& message) = 0;
    virtual void showMicSuggestion(const QString& deviceName) = 0;
};
