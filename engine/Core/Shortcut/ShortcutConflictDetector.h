#pragma once
// Tells whether a dictation shortcut clashes with one the desktop already
// holds or with the default of a known application that is installed, and
// proposes a free alternative. Nothing is cached: every check asks afresh.

#include "Core/Common/ShortcutConflict.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class ShortcutGrabProbe;

class ShortcutConflictDetector {
public:
    using InstalledCheck = std::function<bool(const QString& bundleId)>;
    using OwnShortcutCheck = std::function<bool(std::uint16_t keyCode, std::uint64_t modifiers)>;

    // The process's detector, probing the X display; none of the known
    // applications exists on this desktop, so none counts as installed. The
    // engine tells it which combinations its own listener holds.
    static ShortcutConflictDetector& shared();

    ShortcutConflictDetector(std::shared_ptr<ShortcutGrabProbe> probe, InstalledCheck isInstalled);

    // Clashes with the desktop first, then with installed applications.
    QList<ShortcutConflict> checkToggleShortcut(std::uint16_t keyCode, std::uint64_t modifiers) const;
    // F1-F12 without modifiers against the desktop; any other key: none.
    QList<ShortcutConflict> checkHoldKey(std::uint16_t keyCode) const;
    // Ctrl, Alt, Shift, Super in that order, then the key's name (Ctrl+Alt+Space, Shift+Super+V, F11, Ctrl+Up).
    static QString shortcutDisplayString(std::uint16_t keyCode, std::uint64_t modifiers);

    // Our own shortcut tap holds its combinations; a probe cannot tell that
    // refusal from another program's, so those are asked here first.
    void setOwnShortcutCheck(OwnShortcutCheck check);

    static bool isFunctionKey(std::uint16_t keyCode);
    // A chord applications commonly bind for their own commands: a letter,
    // digit, punctuation or editing key alone or with Ctrl, Alt, Shift,
    // Ctrl+Shift or Alt+Shift. Never offered as the dictation shortcut.
    static bool isApplicationKey(std::uint16_t keyCode, std::uint64_t modifiers);

private:
    struct KnownAppShortcut {
        QString appName;
        QString bundleId;
        std::uint16_t keyCode;
        std::uint64_t modifiers;
    };

    bool takenBySystem(std::uint16_t keyCode, std::uint64_t modifiers) const;
    std::vector<const KnownAppShortcut*> installedAppsUsing(std::uint16_t keyCode, std::uint64_t modifiers) const;
    QList<ShortcutConflict> checkSystemShortcuts(std::uint16_t keyCode, std::uint64_t modifiers) const;
    QList<ShortcutConflict> checkKnownApps(std::uint16_t keyCode, std::uint64_t modifiers) const;
    std::optional<SuggestedShortcut> suggestToggleAlternative(std::uint16_t keyCode, std::uint64_t modifiers) const;

    std::shared_ptr<ShortcutGrabProbe> m_probe;
    InstalledCheck m_isInstalled;
    OwnShortcutCheck m_isOwn;
    const std::vector<KnownAppShortcut> m_knownAppShortcuts;
};
