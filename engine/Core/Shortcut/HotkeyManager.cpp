/*
 * Connects the X key grabber to the pure gesture rules. start() opens the grabber with a callback
 * into handle(). applyGrabs() brings the grabbed combinations and the watched modifier key in line
 * with m_config. handle() turns each grabber event into a HotkeyGestures key event, logs what the
 * rules return, and posts each resulting call to the delegate on the main thread. m_refused and
 * m_refusedWatch stop a refused combination from being asked for again until forgetRefusals()
 * runs, which start() and the hold-to-talk and settings setters do. The setters re-apply grabs
 * only while enabled.
 */
#include "Core/Shortcut/HotkeyManager.h"

#include "Helpers/Base/DebugLog.h"
#include "Helpers/Settings/AppSettings.h"
#include "platform/AccessibilityTrust.h"
#include "platform/Dispatch.h"

namespace {

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Renders a combination for log lines as the modifier description followed by the key name.
QString comboText(const GlobalKeyGrabber::Combo& combo)
{
    return HotkeyManager::modifierDescription(combo.modifiers) + HotkeyManager::keyName(combo.keyCode);
}

} // namespace

// Only stores the configuration; the grabber is made by the factory at the first start(). The hold
// key is set to the default whatever the caller passes, and hold-to-talk starts off.
HotkeyManager::HotkeyManager(quint16 keyCode, quint64 modifierFlags, AccessibilityTrust& trust, GrabberFactory grabber)
    : m_trust(trust)
    , m_factory(std::move(grabber))
{
    m_config.keyCode = keyCode;
    m_config.modifierFlags = modifierFlags;
    m_config.holdToTalkKeyCode = KeyModifiers::kDefaultHoldToTalkKeyCode;
}

// Closes the grabber and clears the grab bookkeeping before the members are destroyed.
HotkeyManager::~HotkeyManager()
{
    stop();
}

void HotkeyManager::setSuppressForRecorder(bool value)
{
    // An unchanged value returns early, so nothing is re-grabbed. When true, applyGrabs() wants
    // nothing, so every grab is released and no key is watched. When false, they are asked for
    // again. Refusals are kept here, unlike in the hold-to-talk setters.
    if (m_suppressForRecorder == value)
        return;
    m_suppressForRecorder = value;
    // Grabs are what swallow keys, so a recorder needs them released.
    if (m_isEnabled)
        applyGrabs();
}

bool HotkeyManager::holdsCombination(quint16 keyCode, quint64 modifiers) const
{
    // m_grabbed is also cleared by stop(), so a stopped manager holds nothing either way.
    if (!m_isEnabled)
        return false;
    for (const Combo& combo : m_grabbed) {
        // An anyModifiers entry matches whatever modifiers are asked about; applyGrabs() sets it
        // only for Escape while recording.
        if (combo.keyCode == keyCode && (combo.anyModifiers || combo.modifiers == modifiers))
            return true;
    }
    return false;
}

void HotkeyManager::setIsRecording(bool value)
{
    // Refusals are not forgotten here; Escape never enters m_refused, so turning recording on asks
    // for it afresh.
    m_config.isRecording = value;
    if (m_isEnabled)
        applyGrabs();
}

void HotkeyManager::setHoldToTalk(bool value)
{
    m_config.holdToTalk = value;
    // A changed hold-to-talk setup gets a fresh try at every combination refused before.
    forgetRefusals();
    if (m_isEnabled)
        applyGrabs();
}

void HotkeyManager::setHoldToTalkKeyCode(quint16 value)
{
    m_config.holdToTalkKeyCode = value;
    forgetRefusals();
    if (m_isEnabled)
        applyGrabs();
}

void HotkeyManager::forgetRefusals()
{
    m_refused.clear();
    m_refusedWatch.reset();
}

bool HotkeyManager::start()
{
    // A second start() first releases everything the first one took.
    if (m_isEnabled)
        stop();
    forgetRefusals();
    // The grabber is made once and reused by every later start().
    if (!m_grabber)
        m_grabber = m_factory();

    const bool trusted = m_trust.isProcessTrusted();
    // Both lines report the same trust result.
    debugLog(QStringLiteral("X display with XInput2 and XTest: ") + boolText(trusted));
    debugLog(QStringLiteral("Permissions.checkAccessibility: ") + boolText(trusted));
    if (!trusted) {
        debugLog(QStringLiteral("ERROR: Keyboard access needs an X11 session with XInput2 and XTest"));
        return false;
    }

    debugLog(QStringLiteral("Opening the X key grab (XGrabKey, XInput2 raw key events)"));
    // The callback runs handle() on this manager for every event the grabber delivers.
    if (!m_grabber->open([this](const GlobalKeyGrabber::Event& event) { handle(event); })) {
        debugLog(QStringLiteral("ERROR: Could not open the X key grab - the X display did not answer"));
        return false;
    }
    debugLog(QStringLiteral("X key grab opened"));

    // A toggle shortcut another program holds leaves the hold key and Escape working.
    const bool toggleTaken = applyGrabs() == GlobalKeyGrabber::GrabResult::taken;
    // Set even when the toggle is taken, so events are still handled and the setters keep
    // re-applying grabs. start() then returns false while isEnabled() is true. If the trust check
    // or open() fails, it stays false.
    m_isEnabled = true;
    if (toggleTaken) {
        debugLog(QStringLiteral("Listening for the hold-to-talk key and Escape only"));
        return false;
    }

    QString line = QStringLiteral("SUCCESS: Listening for hotkey - keyCode: %1 (%2), modifiers: %3 (%4)")
                       .arg(m_config.keyCode)
                       .arg(keyName(m_config.keyCode))
                       .arg(m_config.modifierFlags)
                       .arg(modifierDescription(m_config.modifierFlags));
    if (m_config.holdToTalk)
        line += QStringLiteral(" | Hold-to-talk: %1 (%2)").arg(m_config.holdToTalkKeyCode).arg(keyName(m_config.holdToTalkKeyCode));
    debugLog(line);
    return true;
}

void HotkeyManager::stop()
{
    if (m_grabber)
        m_grabber->close();
    m_grabbed.clear();
    m_watched.reset();
    m_isEnabled = false;
}

void HotkeyManager::restart()
{
    stop();
    // The result of start() is dropped; isEnabled() tells the outcome.
    start();
}

void HotkeyManager::updateFromSettings(AppSettings& settings)
{
    const quint16 keyCode = settings.hotkeyKeyCode();
    const quint64 modifiers = settings.hotkeyModifiers();
    // Only the toggle key and modifiers force a restart. isRecording is not read from settings and
    // keeps its value.
    const bool shortcutChanged = keyCode != m_config.keyCode || modifiers != m_config.modifierFlags;
    m_config.keyCode = keyCode;
    m_config.modifierFlags = modifiers;
    m_config.holdToTalk = settings.holdToTalk();
    m_config.holdToTalkKeyCode = settings.holdToTalkKeyCode();
    forgetRefusals();
    // For example, a new hold key alone leaves shortcutChanged false and goes through
    // applyGrabs(); a new toggle modifier restarts the grabber.
    if (shortcutChanged && m_isEnabled) {
        stop();
        start();
    } else if (m_isEnabled) {
        applyGrabs(); // hold-to-talk changes take effect without a restart
    }
}

// Brings the grabs and the watched key in line with what the rules act on now.
// Returns how the toggle shortcut's grab went.
GlobalKeyGrabber::GrabResult HotkeyManager::applyGrabs()
{
    using HotkeyGestures::isModifierKey;
    // Empty while the recorder suppresses keys, which releases every grab and stops watching
    // below.
    std::vector<Combo> wanted;
    std::optional<quint16> watch;
    const Combo toggle{m_config.keyCode, m_config.modifierFlags, false};
    if (!m_suppressForRecorder) {
        wanted.push_back(toggle);
        // A hold key that is not a modifier is grabbed with no modifiers; a modifier hold key is
        // watched instead, as grabbing it would swallow it.
        if (m_config.holdToTalk && !isModifierKey(m_config.holdToTalkKeyCode))
            wanted.push_back(Combo{m_config.holdToTalkKeyCode, 0, false});
        if (m_config.holdToTalk && isModifierKey(m_config.holdToTalkKeyCode))
            watch = m_config.holdToTalkKeyCode;
        // Escape is grabbed under any modifiers, and only while recording.
        if (m_config.isRecording)
            wanted.push_back(Combo{HotkeyGestures::kEscapeKeyCode, 0, true});
    }

    // First pass: release every grab no longer wanted, before the new ones are asked for.
    for (auto it = m_grabbed.begin(); it != m_grabbed.end();) {
        if (std::find(wanted.begin(), wanted.end(), *it) == wanted.end()) {
            m_grabber->ungrab(*it);
            it = m_grabbed.erase(it);
        } else {
            ++it;
        }
    }
    // Stays grabbed unless the toggle combination is actually asked for in the loop below.
    auto toggleResult = GlobalKeyGrabber::GrabResult::grabbed;
    for (const Combo& combo : wanted) {
        if (std::find(m_grabbed.begin(), m_grabbed.end(), combo) != m_grabbed.end()
            || std::find(m_refused.begin(), m_refused.end(), combo) != m_refused.end())
            continue;
        // A modifier-only combination would swallow the modifier; a stored shortcut
        // with bits outside the mask can never match.
        if (combo.modifiers & ~KeyModifiers::kMask) {
            debugLog(QStringLiteral("Shortcut modifiers %1 hold bits outside the modifier keys; not taken").arg(combo.modifiers));
            // Recorded as refused so the message is logged once, not at every applyGrabs().
            m_refused.push_back(combo);
            continue;
        }
        const auto result = m_grabber->grab(combo);
        // Escape is asked for again at the next recording: its holder may have let go.
        if (result != GlobalKeyGrabber::GrabResult::grabbed && !combo.anyModifiers)
            m_refused.push_back(combo);
        switch (result) {
        case GlobalKeyGrabber::GrabResult::grabbed:
            // Only successful grabs are tracked; holdsCombination() and the release pass read this
            // list.
            m_grabbed.push_back(combo);
            break;
        case GlobalKeyGrabber::GrabResult::taken:
            debugLog(QStringLiteral("ERROR: %1 is already taken by another application").arg(comboText(combo)));
            break;
        case GlobalKeyGrabber::GrabResult::noSuchKey:
            debugLog(QStringLiteral("Key code %1 has no key on this keyboard; ignored").arg(combo.keyCode));
            break;
        case GlobalKeyGrabber::GrabResult::failed:
            debugLog(QStringLiteral("ERROR: Could not take %1").arg(comboText(combo)));
            break;
        }
        // Only the toggle's result is returned; failures of the hold key or Escape are only
        // logged.
        if (combo == toggle)
            toggleResult = result;
    }

    // watchKey() is called only when the wanted key differs from the one watched now, and not
    // again for a key it already refused. A nullopt wanted key asks the grabber to stop watching.
    // If that call fails, m_watched keeps the old key.
    if (watch != m_watched && !(watch && watch == m_refusedWatch)) {
        if (m_grabber->watchKey(watch)) {
            m_watched = watch;
        } else if (watch) {
            m_refusedWatch = watch;
            debugLog(QStringLiteral("Hold-to-talk key %1 cannot be watched; ignored").arg(*watch));
        }
    }
    return toggleResult;
}

void HotkeyManager::handle(const GlobalKeyGrabber::Event& event)
{
    // Events come only while the grabber is open, that is between start() and stop().
    if (m_suppressForRecorder)
        return;
    // An empty keyCode means the X keycode had no entry in the key table.
    if (!event.keyCode) {
        debugLog(QStringLiteral("Ignoring key event of X keycode %1: not in the key table").arg(event.nativeKeyCode));
        return;
    }
    using Type = GlobalKeyGrabber::EventType;
    // Held to type "@" or "€", AltGr never starts, chirps or cancels a recording.
    if (event.altGr) {
        if (event.type == Type::watchedDown)
            debugLog(QStringLiteral("Hold-to-talk key %1 is AltGr on this keyboard layout; ignored").arg(*event.keyCode));
        return;
    }
    // The event's modifier flags pass through unchanged; down defaults to true.
    HotkeyGestures::KeyEvent key{HotkeyGestures::EventType::keyDown, *event.keyCode, event.flags, true};
    // Events for the watched modifier hold key become flagsChanged, with down telling whether it
    // was pressed.
    switch (event.type) {
    case Type::keyDown: key.type = HotkeyGestures::EventType::keyDown; break;
    case Type::keyUp: key.type = HotkeyGestures::EventType::keyUp; key.down = false; break;
    case Type::watchedDown: key.type = HotkeyGestures::EventType::flagsChanged; break;
    case Type::watchedUp: key.type = HotkeyGestures::EventType::flagsChanged; key.down = false; break;
    }
    // The rules update m_state in place, for example holdActive and the event count.
    const HotkeyGestures::Outcome outcome = HotkeyGestures::handle(m_config, m_state, key);
    for (const QString& line : outcome.log)
        debugLog(line);
    // Calls are posted in the order the rules returned them.
    for (const auto call : outcome.calls)
        post(call);
}

// Delegate work never runs inside event handling: it is queued to the main thread.
void HotkeyManager::post(HotkeyGestures::Call call)
{
    // The guard drops the call if the manager is gone by then. The delegate is read when the call
    // runs, not when it is posted, so a delegate cleared in between is skipped.
    Dispatch::runOnMain(m_alive.guard([this, call] {
        if (!delegate)
            return;
        switch (call) {
        case HotkeyGestures::Call::trigger: delegate->hotkeyManagerDidTrigger(*this); break;
        case HotkeyGestures::Call::release: delegate->hotkeyManagerDidRelease(*this); break;
        case HotkeyGestures::Call::cancel: delegate->hotkeyManagerDidRequestCancel(*this); break;
        }
    }));
}
