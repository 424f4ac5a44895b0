#pragma once
// The engine's permission checks at start-up and the polls that wait for a
// missing permission (every 1.5 s, at most 120 times), the start of the
// shortcut listener once Accessibility is there, and the conflict check of
// the shortcut in effect. Everything runs on the main thread.

#include "Core/Common/ShortcutConflict.h"
#include "Shared/LivenessToken.h"
#include "platform/Scheduler.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AccessibilityTrust;
class AppSettings;
class FloatingIndicator;
class MenuBarPill;
class MicrophoneAuthorization;
class ShortcutConflictDetector;
class StatusBarController;

struct ActiveHotkey {
    quint16 keyCode = 0;
    quint64 modifiers = 0;
    bool holdToTalk = false;
    quint16 holdToTalkKeyCode = 0;
};

// What the application delegate lends the checks: its poll timers, the
// shortcut in effect, its shortcut listener and its status item.
class PermissionHost {
public:
    virtual ~PermissionHost() = default;
    // False once the delegate is gone; late work then does nothing.
    virtual bool exists() const = 0;
    virtual ScopedTimer& micPermissionTimer() = 0;
    virtual ScopedTimer& accessibilityCheckTimer() = 0;
    virtual ActiveHotkey activeHotkey() const = 0;
    virtual void setActiveHotkey(const ActiveHotkey& hotkey) = 0;
    // Starts the recording controller's shortcut listener; false without one.
    virtual bool startListening() = 0;
    virtual StatusBarController* statusBarController() const = 0;
};

class PermissionMonitor {
public:
    static constexpr std::chrono::milliseconds kPollInterval{1500};
    static constexpr int kMaxPollTicks = 120;
    // Told once a run when the stored hold key is AltGr here (the engine ignores it).
    static inline const QString kAltGrHoldKeyWarning =
        QStringLiteral("Hold key Right Alt is AltGr on this layout \u2014 choose another in Settings");

    struct Environment {
        MicrophoneAuthorization* microphone = nullptr;
        AccessibilityTrust* accessibility = nullptr;
        Scheduler* scheduler = nullptr;
        AppSettings* settings = nullptr;
        ShortcutConflictDetector* detector = nullptr;
        // Shows and clears the missing-permission warnings.
        MenuBarPill* pill = nullptr;
        std::function<void(const QString& noticeName)> postNotice;
        // Whether the keyboard layout makes Right Alt AltGr, and the floating
        // message that says what the user must know (empty: not asked, not told).
        std::function<bool()> rightAltIsAltGr;
        std::function<void(const QString& message)> showWarning;
        // The desktop parts: shared instances, the session bus, and the engine's
        // pill and indicator; `ownShortcut` tells whether the engine's own
        // shortcut listener holds a combination (that is no conflict).
        static Environment desktop(MenuBarPill& pill, FloatingIndicator& indicator,
                                   std::function<bool(quint16 keyCode, quint64 modifiers)> ownShortcut);
    };

    PermissionMonitor(PermissionHost& host, Environment environment);
    ~PermissionMonitor();

    void checkPermissions();
    // Starts the microphone poll unless one runs already.
    void pollForMicrophonePermission();
    void startHotkeyListener();
    void startHotkeyAndPollForChanges();
    void pollForAccessibilityAndStartHotkey();
    void checkShortcutConflicts();

    // The first conflict of the highest severity.
    static std::optional<ShortcutConflict> mostSevere(const QList<ShortcutConflict>& conflicts);

private:
    void microphoneAnswered(bool granted);
    enum class Grant { microphone, accessibility };
    void storeGranted(Grant grant);
    ScopedTimer startPoll(std::function<void(int tick)> tick);
    void showConflict(const std::optional<ShortcutConflict>& conflict);
    // Keeps the toggle shortcut's verdict in the settings file for the launcher and announces it.
    void publishToggleConflict(quint16 keyCode, quint64 modifiers, const std::optional<ShortcutConflict>& conflict);

    void warnIfHoldKeyIsAltGr(const ActiveHotkey& hotkey);

    PermissionHost& m_host;
    Environment m_env;
    bool m_toldAltGr = false;
    LivenessToken m_alive;
};
