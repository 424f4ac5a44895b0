#include "App/PermissionMonitor.h"

#include "Core/Common/RecordingFeedback.h"
#include "Helpers/Base/DebugLog.h"
#include "Helpers/Permissions/Permissions.h"
#include "Core/Shortcut/ShortcutConflictDetector.h"
#include "Helpers/Settings/AppSettings.h"
#include "Shared/KeyCodes.h"
#include "Shared/OrvaneNotification.h"
#include "Shared/SharedSettingsKeys.h"
#include "Shared/ToggleShortcutConflict.h"
#include "platform/AccessibilityTrust.h"
#include "platform/Dispatch.h"
#include "platform/KeyboardLayout.h"
#include "platform/MicrophoneAuthorization.h"
#include "platform/SessionBus.h"

namespace {
const QString kAccessibilityEverGranted = QStringLiteral("accessibilityEverGranted");

QString yesNo(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
} // namespace

PermissionMonitor::Environment PermissionMonitor::Environment::desktop(
    MenuBarPill& pill, FloatingIndicator& indicator, std::function<bool(quint16 keyCode, quint64 modifiers)> ownShortcut)
{
    Environment env;
    env.microphone = &MicrophoneAuthorization::shared();
    env.accessibility = &AccessibilityTrust::shared();
    env.scheduler = &Scheduler::shared();
    env.settings = &AppSettings::shared();
    env.detector = &ShortcutConflictDetector::shared();
    // The engine's own listener holds its shortcut: that is no conflict.
    env.detector->setOwnShortcutCheck(std::move(ownShortcut));
    env.pill = &pill;
    env.postNotice = [](const QString& name) { SessionBus::postNotice(name); };
    env.rightAltIsAltGr = [] { return KeyboardLayout::rightAltIsAltGr(); };
    env.showWarning = [&indicator](const QString& message) { indicator.showWarning(message); };
    return env;
}

PermissionMonitor::PermissionMonitor(PermissionHost& host, Environment environment)
    : m_host(host)
    , m_env(std::move(environment))
{
}

PermissionMonitor::~PermissionMonitor()
{
    // The polls' callbacks need this object.
    if (m_host.exists()) {
        m_host.micPermissionTimer().cancel();
        m_host.accessibilityCheckTimer().cancel();
    }
}

ScopedTimer PermissionMonitor::startPoll(std::function<void(int tick)> tick)
{
    // Each poll counts its own ticks; only its callback touches the counter.
    auto counter = std::make_shared<int>(0);
    const TimerId id = m_env.scheduler->schedule(
        kPollInterval, m_alive.guard([counter, tick = std::move(tick)] { tick(++*counter); }), true);
    return ScopedTimer(m_env.scheduler, id);
}

// Stored for the launcher, written through at once, and announced to it.
void PermissionMonitor::storeGranted(Grant grant)
{
    Defaults& defaults = m_env.settings->defaults();
    const bool microphone = grant == Grant::microphone;
    defaults.set(microphone ? SharedSettingsKeys::microphoneGranted : SharedSettingsKeys::accessibilityGranted, true);
    if (!microphone)
        defaults.set(kAccessibilityEverGranted, true);
    defaults.synchronize();
    if (m_env.postNotice)
        m_env.postNotice(microphone ? OrvaneNotification::micGranted : OrvaneNotification::accessibilityGranted);
}

void PermissionMonitor::checkPermissions()
{
    using Status = MicrophoneAuthorization::Status;
    switch (m_env.microphone->authorizationStatus()) {
    case Status::notDetermined: {
        m_env.microphone->requestAccess(m_alive.guard([this](bool granted) { microphoneAnswered(granted); }));
        break;
    }
    case Status::authorized:
        microphoneAnswered(true);
        break;
    case Status::denied:
    case Status::restricted:
        debugLog(QStringLiteral("WARNING: Microphone access not granted — will poll"));
        pollForMicrophonePermission();
        break;
    }
}

void PermissionMonitor::microphoneAnswered(bool granted)
{
    if (!granted) {
        debugLog(QStringLiteral("WARNING: Microphone access not granted — will poll"));
        pollForMicrophonePermission();
        return;
    }
    debugLog(QStringLiteral("Microphone access granted"));
    m_env.pill->clearMicrophoneWarning();
    storeGranted(Grant::microphone);
}

void PermissionMonitor::pollForMicrophonePermission()
{
    // Two polls would each announce the grant and the second would outlive its field.
    if (!m_host.exists() || m_host.micPermissionTimer().isActive())
        return;
    m_host.micPermissionTimer() = startPoll([this](int tick) {
        if (m_env.microphone->authorizationStatus() == MicrophoneAuthorization::Status::authorized) {
            m_host.micPermissionTimer().cancel();
            debugLog(QStringLiteral("Microphone permission granted (via polling)!"));
            m_env.pill->clearMicrophoneWarning();
            storeGranted(Grant::microphone);
            return;
        }
        if (tick >= kMaxPollTicks) {
            m_host.micPermissionTimer().cancel();
            debugLog(QStringLiteral("Mic permission polling timed out"));
        }
    });
}

void PermissionMonitor::startHotkeyListener()
{
    const bool trusted = m_env.accessibility->isProcessTrusted();
    debugLog(QStringLiteral("Checking accessibility for hotkey: ") + yesNo(trusted));
    if (trusted) {
        storeGranted(Grant::accessibility);
        startHotkeyAndPollForChanges();
        return;
    }
    debugLog(QStringLiteral("Accessibility not granted yet — will poll and start hotkey listener when granted"));
    // Stored as false (not left absent) so the launcher's page can tell a refusal from a check not made yet.
    Defaults& defaults = m_env.settings->defaults();
    defaults.set(SharedSettingsKeys::accessibilityGranted, false);
    defaults.synchronize();
    if (m_env.settings->defaults().boolean(kAccessibilityEverGranted)) {
        debugLog(QStringLiteral("Keyboard access worked before: asking the desktop again"));
        Permissions::resetAccessibilityGrants(*m_env.accessibility);
        m_env.accessibility->isProcessTrustedWithPrompt();
    }
    m_env.pill->showAccessibilityWarning();
    pollForAccessibilityAndStartHotkey();
}

void PermissionMonitor::pollForAccessibilityAndStartHotkey()
{
    if (!m_host.exists())
        return;
    m_host.accessibilityCheckTimer() = startPoll([this](int tick) {
        if (m_env.accessibility->isProcessTrusted()) {
            m_host.accessibilityCheckTimer().cancel();
            debugLog(QStringLiteral("Accessibility permission granted! Starting hotkey listener..."));
            m_env.pill->clearAccessibilityWarning();
            storeGranted(Grant::accessibility);
            if (m_host.exists())
                startHotkeyAndPollForChanges();
            return;
        }
        if (tick >= kMaxPollTicks) {
            m_host.accessibilityCheckTimer().cancel();
            debugLog(QStringLiteral("Accessibility permission polling timed out"));
        }
    });
}

void PermissionMonitor::startHotkeyAndPollForChanges()
{
    AppSettings& settings = *m_env.settings;
    settings.defaults().synchronize(); // the launcher may have written new values
    ActiveHotkey hotkey;
    hotkey.keyCode = settings.hotkeyKeyCode();
    hotkey.modifiers = settings.hotkeyModifiers();
    hotkey.holdToTalk = settings.holdToTalk();
    hotkey.holdToTalkKeyCode = settings.holdToTalkKeyCode();
    m_host.setActiveHotkey(hotkey);
    debugLog(QStringLiteral("Hotkey settings: code=%1, mods=%2, holdToTalk=%3, holdKey=%4")
                .arg(hotkey.keyCode)
                .arg(hotkey.modifiers)
                .arg(yesNo(hotkey.holdToTalk))
                .arg(hotkey.holdToTalkKeyCode));
    if (m_host.startListening())
        debugLog(QStringLiteral("Hotkey listener started successfully"));
    else
        debugLog(QStringLiteral("WARNING: Hotkey listener did not take the toggle shortcut"));
    warnIfHoldKeyIsAltGr(hotkey);
    // A shortcut another program holds is exactly what the banner is for.
    checkShortcutConflicts();
}

// The listener ignores an AltGr hold key (holding it types "@"): the user hears why once.
void PermissionMonitor::warnIfHoldKeyIsAltGr(const ActiveHotkey& hotkey)
{
    if (m_toldAltGr || !hotkey.holdToTalk || hotkey.holdToTalkKeyCode != KeyCodes::kRightAlt || !m_env.rightAltIsAltGr
        || !m_env.rightAltIsAltGr())
        return;
    m_toldAltGr = true;
    debugLog(QStringLiteral("Hold-to-talk key Right Alt is AltGr on this keyboard layout; told the user"));
    if (m_env.showWarning)
        m_env.showWarning(kAltGrHoldKeyWarning);
}

std::optional<ShortcutConflict> PermissionMonitor::mostSevere(const QList<ShortcutConflict>& conflicts)
{
    std::optional<ShortcutConflict> kept;
    for (const ShortcutConflict& conflict : conflicts) {
        if (!kept || conflict.severity > kept->severity)
            kept = conflict;
    }
    return kept;
}

void PermissionMonitor::checkShortcutConflicts()
{
    const ActiveHotkey hotkey = m_host.activeHotkey();
    QList<ShortcutConflict> conflicts = m_env.detector->checkToggleShortcut(hotkey.keyCode, hotkey.modifiers);
    publishToggleConflict(hotkey.keyCode, hotkey.modifiers, mostSevere(conflicts));
    if (hotkey.holdToTalk)
        conflicts += m_env.detector->checkHoldKey(hotkey.holdToTalkKeyCode);
    const std::optional<ShortcutConflict> conflict = mostSevere(conflicts);
    if (conflict)
        debugLog(QStringLiteral("Shortcut conflict: ") + conflict->source + QStringLiteral(" — ") + conflict->shortcutDescription);
    showConflict(conflict);
}

void PermissionMonitor::publishToggleConflict(quint16 keyCode, quint64 modifiers,
                                              const std::optional<ShortcutConflict>& conflict)
{
    if (!m_env.settings)
        return;
    Defaults& defaults = m_env.settings->defaults();
    if (conflict) {
        ToggleShortcutConflict record{keyCode, modifiers, conflict->message(), {}, 0};
        if (conflict->suggestion) {
            record.suggestionKeyCode = conflict->suggestion->keyCode;
            record.suggestionModifiers = conflict->suggestion->modifiers;
        }
        defaults.set(SharedSettingsKeys::toggleShortcutConflict, record.toMap());
    } else {
        defaults.remove(SharedSettingsKeys::toggleShortcutConflict);
    }
    defaults.synchronize();
    if (m_env.postNotice)
        m_env.postNotice(OrvaneNotification::shortcutConflictChecked);
}

void PermissionMonitor::showConflict(const std::optional<ShortcutConflict>& conflict)
{
    Dispatch::runOnMain(m_alive.guard([this, conflict] {
        if (!m_host.exists())
            return;
        if (StatusBarController* statusBar = m_host.statusBarController())
            statusBar->showConflictWarning(conflict);
    }));
}
