#pragma once
// Keys of the engine's settings file that both programs read or write. The
// spelling is the stored file's format: a key is never renamed.

#include <QString>

namespace SharedSettingsKeys {

// The toggle shortcut: a virtual key code and the modifier bits.
inline const QString hotkeyKeyCode = QStringLiteral("hotkeyKeyCode");
inline const QString hotkeyModifiers = QStringLiteral("hotkeyModifiers");
// Hold-to-talk switched on, and the key held.
inline const QString holdToTalk = QStringLiteral("holdToTalk");
inline const QString holdToTalkKeyCode = QStringLiteral("holdToTalkKeyCode");
// The user chose in the onboarding: its page passes over a choice already made.
inline const QString shortcutConfiguredByUser = QStringLiteral("shortcutConfiguredByUser");
inline const QString holdToTalkConfiguredByUser = QStringLiteral("holdToTalkConfiguredByUser");

// Grants the engine holds, set at each start where held; the launcher's pages read them.
inline const QString microphoneGranted = QStringLiteral("microphoneGranted");
inline const QString accessibilityGranted = QStringLiteral("accessibilityGranted");

// The onboarding's test dictation: the engine's answers, removed before each new test.
inline const QString testTranscriptionResult = QStringLiteral("testTranscriptionResult");
inline const QString testTranscriptionRaw = QStringLiteral("testTranscriptionRaw");

// The engine's verdict on its toggle shortcut (see ToggleShortcutConflict).
inline const QString toggleShortcutConflict = QStringLiteral("toggleShortcutConflict");

} // namespace SharedSettingsKeys
