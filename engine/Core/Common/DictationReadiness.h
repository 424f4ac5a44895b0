#pragma once
// Whether a dictation started now can end in text, and if not, the one thing
// that stops it, named the way the engine's messages name it. The status
// line, the status item's tooltip and the About window all read this one rule,
// so none of them says "Ready" while another says why it isn't.
// Pure: table-tested apart from the windows.

#include "Core/Common/TranscriptionRules.h"
#include "Core/Common/ShortcutConflict.h"

#include <QString>
#include <optional>

namespace DictationReadiness {

// Where the on-device model stands.
enum class OnDeviceModel { ready, loading, downloading, unavailable };

// What stops a dictation, the first that applies in this order.
enum class Blocker {
    none,
    microphoneMissing,
    noApiKey,            // the cloud's route without a key, Local fallback off
    apiKeyRefused,       // the cloud's route with the user's key, which the service refused
    keyringLocked,       // as noApiKey or noModel, but a key waits in a locked keyring
    noModel,             // the on-device route, and its model could not be fetched
    modelLoading,        // the on-device route, its model still downloading or loading
    shortcutHeld,        // another program holds the shortcut: it never reaches us
    accessibilityMissing // the shortcut and the paste need it
};

struct Inputs {
    bool usesProxy = false;
    // The start-up probe found the proxy unreachable (with a proxy only).
    bool proxyUnreachable = false;
    bool apiKeySaved = false;
    // The service refused the saved key at its last use (not through a proxy).
    bool apiKeyRefused = false;
    // The key sits in a keyring that is locked: unread until the user unlocks it.
    bool keyringLocked = false;
    bool devMode = false;
    TranscriptionMode transcriptionMode = TranscriptionMode::cloud;
    bool localFallbackEnabled = false;
    OnDeviceModel onDeviceModel = OnDeviceModel::ready;
    // While the model downloads, its progress as the engine words it.
    QString modelProgress;
    // The last conflict check's finding; only a blocked one stops the shortcut.
    std::optional<ShortcutConflict> conflict;
    bool microphoneMissing = false;
    bool accessibilityMissing = false;
};

struct Readiness {
    Blocker blocker = Blocker::none;
    // What stops it, as a short line; empty when nothing does.
    QString reason;
    // Who holds the shortcut (shortcutHeld only).
    QString holder;

    bool ready() const { return blocker == Blocker::none; }
    // The idle status line: "Ready", or the reason.
    QString stateLine() const;
    // The idle tooltip: "Orvane - Ready (Ctrl+Alt+K)", or "Orvane - " and the reason.
    QString tooltip(const QString& shortcut) const;
    // The About window's tip beside the shortcut: "works system-wide", or why it doesn't.
    QString shortcutTipDetail() const;

    bool operator==(const Readiness&) const = default;
};

Readiness evaluate(const Inputs& inputs);

} // namespace DictationReadiness
