#pragma once
// What the shortcut's reports mean for the dictation. A press verifies the
// shortcut during the launcher's shortcut check, drives the launcher's test
// recording while its step is armed, is left to the launcher while it runs,
// and otherwise toggles; a hold-to-talk release stops, or cancels a recording
// held too briefly; Escape cancels. It drives the controller through the
// commands the pill and the popover use. It also starts and stops the
// shortcut's listener and reads its key again from the settings.

#include <functional>

class AppSettings;
class RecordingController;

class DictationShortcut {
public:
    // `launcherIsRunning` empty: the launcher never counts as running.
    DictationShortcut(RecordingController& controller, AppSettings& settings, std::function<bool()> launcherIsRunning);

    // Starts the listener; false when it could not be started.
    bool startListening();
    void stopListening();
    void reloadSettings();

    void pressed();
    void released();
    void cancelRequested();

private:
    RecordingController& m_controller;
    AppSettings& m_settings;
    std::function<bool()> m_launcherIsRunning;
};
