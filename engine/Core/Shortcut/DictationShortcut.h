#pragma once
// What the shortcut's reports mean for the dictation. A press verifies the
// shortcut during the launcher's shortcut check, drives the launcher's test
// recording while its step is armed, is left to the launcher while it runs,
// and otherwise toggles; a hold-to-talk release stops, or cancels a recording
// held too briefly; Escape cancels. It is the shortcut listener's delegate and
// drives the dictation through its commands only. It also starts and stops the
// listener and reads its key again from the settings.

#include "Core/Shortcut/HotkeyManager.h"

#include <chrono>
#include <functional>

class AppSettings;
class DictationCommands;

class DictationShortcut : public HotkeyManagerDelegate {
public:
    // A hold-to-talk release sooner than this cancels instead of stopping.
    static constexpr std::chrono::milliseconds kMinimumHold{800};

    // `launcherIsRunning` empty: the launcher never counts as running.
    DictationShortcut(HotkeyManager& manager, DictationCommands& commands, AppSettings& settings,
                      std::function<bool()> launcherIsRunning);
    ~DictationShortcut() override;
    DictationShortcut(const DictationShortcut&) = delete;
    DictationShortcut& operator=(const DictationShortcut&) = delete;

    // Starts the listener; false when it could not be started.
    bool startListening();
    void stopListening();
    void reloadSettings();

    // The launcher's shortcut check: the next press only proves the shortcut works.
    void setShortcutTestMode(bool on) { m_shortcutTestMode = on; }
    bool isShortcutTestMode() const { return m_shortcutTestMode; }
    // The launcher's test step: presses drive its test recording.
    void setTestModeArmed(bool on) { m_testModeArmed = on; }
    bool isTestModeArmed() const { return m_testModeArmed; }

    // HotkeyManagerDelegate
    void hotkeyManagerDidTrigger(HotkeyManager&) override { pressed(); }
    void hotkeyManagerDidRelease(HotkeyManager&) override { released(); }
    void hotkeyManagerDidRequestCancel(HotkeyManager&) override { cancelRequested(); }

private:
    void pressed();
    void released();
    void cancelRequested();

    HotkeyManager& m_manager;
    DictationCommands& m_commands;
    AppSettings& m_settings;
    std::function<bool()> m_launcherIsRunning;
    bool m_shortcutTestMode = false;
    bool m_testModeArmed = false;
};
