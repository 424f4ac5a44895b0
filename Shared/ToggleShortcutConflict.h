#pragma once
// The engine's own verdict on its toggle shortcut, kept in its settings file
// for the launcher: the onboarding shows it instead of testing the keys
// itself (a test grab there would only find the engine's own grab). Written
// after every check under SharedSettingsKeys::toggleShortcutConflict, removed
// when the shortcut is free; the engine then posts
// "com.orvane.shortcutConflictChecked".

#include <QString>
#include <QVariantMap>
#include <optional>

struct ToggleShortcutConflict {
    quint16 keyCode = 0;
    quint64 modifiers = 0;
    // The detector's message ("Another application uses Alt+Space — this shortcut won't work").
    QString message;
    // The free alternative, when one was found.
    std::optional<quint16> suggestionKeyCode;
    quint64 suggestionModifiers = 0;

    QVariantMap toMap() const;
    // None for an absent or malformed entry.
    static std::optional<ToggleShortcutConflict> fromMap(const QVariant& stored);
    bool isAbout(quint16 key, quint64 mods) const { return key == keyCode && mods == modifiers; }
};
