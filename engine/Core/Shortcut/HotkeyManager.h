#pragma once
// The global shortcut: turns the toggle shortcut, a hold-to-talk key and
// Escape while recording into calls on its delegate. The keys it acts on are
// taken from every other application; all other keys pass untouched.

#include "Core/Shortcut/HotkeyGestures.h"
#include "Shared/KeyCodeTable.h"
#include "Shared/KeyModifiers.h"
#include "Shared/LivenessToken.h"
#include "platform/GlobalKeyGrabber.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

class AccessibilityTrust;
class AppSettings;
class HotkeyManager;

class HotkeyManagerDelegate {
public:
    virtual ~HotkeyManagerDelegate() = default;
    virtual void hotkeyManagerDidTrigger(HotkeyManager& manager) = 0;
    virtual void hotkeyManagerDidRelease(HotkeyManager& manager) = 0;
    virtual void hotkeyManagerDidRequestCancel(HotkeyManager& manager) = 0;
};

class HotkeyManager {
public:
    using GrabberFactory = std::function<std::unique_ptr<GlobalKeyGrabber>()>;

    // `trust` says whether the keyboard may be watched at all; `grabber` makes the key grabber at each start.
    HotkeyManager(quint16 keyCode, quint64 modifierFlags, AccessibilityTrust& trust, GrabberFactory grabber);
    ~HotkeyManager();
    HotkeyManager(const HotkeyManager&) = delete;
    HotkeyManager& operator=(const HotkeyManager&) = delete;

    // Not owned; calls made after it is cleared are skipped.
    HotkeyManagerDelegate* delegate = nullptr;

    bool isEnabled() const { return m_isEnabled; }
    bool isRecording() const { return m_config.isRecording; }
    // Escape is taken from other applications only while this is true.
    void setIsRecording(bool value);
    bool holdToTalk() const { return m_config.holdToTalk; }
    void setHoldToTalk(bool value);
    quint16 holdToTalkKeyCode() const { return m_config.holdToTalkKeyCode; }
    void setHoldToTalkKeyCode(quint16 value);
    quint16 keyCode() const { return m_config.keyCode; }
    void setKeyCode(quint16 value) { m_config.keyCode = value; }
    quint64 modifierFlags() const { return m_config.modifierFlags; }
    void setModifierFlags(quint64 value) { m_config.modifierFlags = value; }

    // False when the toggle shortcut could not be taken; the hold-to-talk key
    // and Escape are still served then (isEnabled() tells whether anything is).
    bool start();
    void stop();
    void restart();
    void updateFromSettings(AppSettings& settings);

    static QString keyName(quint16 keyCode) { return KeyCodeTable::keyName(keyCode); }
    static QString modifierDescription(quint64 flags) { return KeyModifiers::modifierDescription(flags); }
    // While true every key passes untouched (a shortcut recorder is listening).
    bool suppressForRecorder() const { return m_suppressForRecorder; }
    void setSuppressForRecorder(bool value);
    // Whether this listener, running, itself holds the combination (a probe of
    // the desktop cannot tell our own grab from another program's).
    bool holdsCombination(quint16 keyCode, quint64 modifiers) const;

private:
    using Combo = GlobalKeyGrabber::Combo;
    GlobalKeyGrabber::GrabResult applyGrabs();
    void forgetRefusals();
    void handle(const GlobalKeyGrabber::Event& event);
    void post(HotkeyGestures::Call call);

    AccessibilityTrust& m_trust;
    GrabberFactory m_factory;
    std::unique_ptr<GlobalKeyGrabber> m_grabber;
    HotkeyGestures::Config m_config;
    HotkeyGestures::State m_state;
    bool m_isEnabled = false;
    bool m_suppressForRecorder = false;
    std::vector<Combo> m_grabbed;
    std::optional<quint16> m_watched;
    // Refused once: not asked for again (nor logged again) until the settings change or a restart.
    std::vector<Combo> m_refused;
    std::optional<quint16> m_refusedWatch;
    // Posted calls hold this weakly, so a call that outlives the manager is dropped.
    LivenessToken m_alive;
};
