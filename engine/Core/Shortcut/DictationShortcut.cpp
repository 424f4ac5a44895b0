#include "Core/Shortcut/DictationShortcut.h"

#include "Core/Shortcut/DictationCommands.h"
#include "Helpers/Base/DebugLog.h"
#include "Helpers/Settings/AppSettings.h"

DictationShortcut::DictationShortcut(HotkeyManager& manager, DictationCommands& commands, AppSettings& settings,
                                     std::function<bool()> launcherIsRunning)
    : m_manager(manager)
    , m_commands(commands)
    , m_settings(settings)
    , m_launcherIsRunning(std::move(launcherIsRunning))
{
    m_manager.delegate = this;
}

DictationShortcut::~DictationShortcut() { m_manager.delegate = nullptr; }

bool DictationShortcut::startListening()
{
    debugLog(QStringLiteral("Starting hotkey listener..."));
    const bool result = m_manager.start();
    debugLog(QStringLiteral("Hotkey listener start result: ") + (result ? QStringLiteral("true") : QStringLiteral("false")));
    return result;
}

void DictationShortcut::stopListening()
{
    debugLog(QStringLiteral("Stopping hotkey listener"));
    m_manager.stop();
}

void DictationShortcut::reloadSettings() { m_manager.updateFromSettings(m_settings); }

void DictationShortcut::pressed()
{
    using State = RecordingState;
    DictationCommands& c = m_commands;
    if (m_shortcutTestMode) {
        m_shortcutTestMode = false;
        m_settings.defaults().set(AppSettings::kShortcutVerifiedKey, true);
        m_settings.defaults().synchronize();
        debugLog(QStringLiteral("Shortcut verified — hotkey works"));
        return;
    }
    if (m_testModeArmed) {
        if (c.state() == State::idle) {
            debugLog(QStringLiteral("[PIPE] Hotkey triggered (test mode armed)"));
            c.startTestRecording();
        } else if (c.state() == State::recording) {
            debugLog(QStringLiteral("[PIPE] Hotkey triggered — stopping test recording"));
            c.stopTestRecording();
        }
        return;
    }
    if (m_launcherIsRunning && m_launcherIsRunning()) {
        debugLog(QStringLiteral("[PIPE] Hotkey triggered but launcher is running (onboarding) — ignoring"));
        return;
    }
    debugLog(QStringLiteral("[PIPE] Hotkey triggered"));
    c.toggleRecording();
}

void DictationShortcut::released()
{
    DictationCommands& c = m_commands;
    if (c.state() != RecordingState::recording)
        return;
    if (const std::optional<std::int64_t> held = c.recordingElapsedMs();
        held && *held < kMinimumHold.count()) {
        debugLog(QStringLiteral("[PIPE] Hold-to-talk released too quickly (%1s) — cancelling")
                     .arg(double(*held) / 1000.0, 0, 'f', 2));
        c.cancelRecording();
        return;
    }
    debugLog(QStringLiteral("[PIPE] Hold-to-talk released"));
    if (c.isTestMode() || m_testModeArmed)
        c.stopTestRecording();
    else
        c.stopRecording();
}

void DictationShortcut::cancelRequested()
{
    debugLog(QStringLiteral("[PIPE] Cancel triggered via Escape"));
    if (m_commands.state() != RecordingState::recording)
        return;
    if (m_commands.isTestMode())
        m_commands.stopTestRecording();
    else
        m_commands.cancelRecording();
}
