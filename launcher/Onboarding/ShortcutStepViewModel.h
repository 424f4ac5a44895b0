#pragma once
// The Shortcut page: keep Alt+Space or record another combination (a key
// with at least one modifier) in the recorder sheet, show it confirmed for
// 1.2 s, then store it in the engine's domain as chosen by the user, announce
// "com.orvane.settingsChanged" to a running engine and complete the step. A
// shortcut the user already chose passes the page over.

#include "launcher/Onboarding/StepViewModel.h"
#include "platform/Scheduler.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>

class EngineConflictWatch;
class KeyboardGrab;
class LocalKeyMonitor;
class OnboardingState;
namespace KeyStroke {
struct Stroke;
}

class ShortcutStepViewModel : public StepViewModel {
    Q_OBJECT
    Q_PROPERTY(QString shortcutDisplayString READ shortcutDisplayString NOTIFY changed)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY changed)
    Q_PROPERTY(bool confirmed READ confirmed NOTIFY changed)
    // The engine's word that another program holds the shortcut shown (empty: none).
    Q_PROPERTY(QString conflictMessage READ conflictMessage NOTIFY changed)
    // "Try … instead" for the engine's free alternative (empty: no button).
    Q_PROPERTY(QString conflictSuggestion READ conflictSuggestion NOTIFY changed)
public:
    static constexpr std::chrono::milliseconds kConfirmationDelay{1200};
    using Poster = std::function<void(const QString& name)>;

    // Posts on the session bus unless given another poster.
    ShortcutStepViewModel(OnboardingState& state, Scheduler& scheduler, Poster poster = {}, QObject* parent = nullptr);
    ~ShortcutStepViewModel() override;

    quint16 keyCode() const { return m_keyCode; }
    quint64 modifiers() const { return m_modifiers; }
    bool isRecording() const { return m_isRecording; }
    bool isCustom() const { return m_isCustom; }
    bool confirmed() const { return m_confirmed; }
    bool isListening() const { return m_monitor != nullptr; }
    QString shortcutDisplayString() const;
    QString conflictMessage() const;
    QString conflictSuggestion() const;
    EngineConflictWatch& conflicts() { return *m_conflicts; }

    void appear() override;
    void disappear() override;

    Q_INVOKABLE void useDefault();
    // Also under a confirmed shortcut another program holds ("Record Another").
    Q_INVOKABLE void recordCustom();
    // The sheet's Cancel (and Escape).
    Q_INVOKABLE void cancelRecording();
    // The conflict line's "Try … instead": confirms the engine's alternative.
    Q_INVOKABLE void useSuggestion();
    // "Continue" under a confirmed shortcut the engine could not take.
    Q_INVOKABLE void continueAnyway();

signals:
    void changed();

private:
    bool onSheetKeyDown(const KeyStroke::Stroke& stroke);
    void startRecording();
    void stopRecording();
    // The sheet is done (a capture or Cancel): confirm what keyCode/modifiers hold.
    void onDone();
    void saveAndComplete();
    // The confirmed shortcut goes to the engine now, so its verdict can come
    // back before the page moves on.
    void offerToEngine();
    // Writes the shortcut to the engine's settings and tells it; `chosen` marks the step done.
    void storeShortcut(quint16 key, quint64 modifiers, bool chosen);
    void conflictsChanged();

    OnboardingState& m_state;
    Scheduler& m_scheduler;
    Poster m_poster;
    quint16 m_keyCode;
    quint64 m_modifiers;
    bool m_isRecording = false;
    bool m_isCustom = false;
    bool m_confirmed = false;
    bool m_saved = false;
    std::unique_ptr<LocalKeyMonitor> m_monitor;
    std::unique_ptr<KeyboardGrab> m_grab;
    ScopedTimer m_confirmation;
    EngineConflictWatch* m_conflicts;
};
