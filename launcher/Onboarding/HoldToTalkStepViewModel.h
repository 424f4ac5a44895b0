#pragma once
// The Hold to Talk page: pick the hold key (Right Option unless changed; a
// Shift, Control or Option key of either side, or F1-F12; Command and other
// keys are refused with a reason), then "Enable" switches hold-to-talk on in
// the engine's domain, announces "com.orvane.settingsChanged" and completes
// the step; or skip, writing nothing. A hold key the user already chose passes
// the page over.

#include "launcher/Onboarding/StepViewModel.h"

#include <QString>
#include <functional>
#include <memory>

class LocalKeyMonitor;
class OnboardingState;
namespace KeyStroke {
struct Stroke;
}

class HoldToTalkStepViewModel : public StepViewModel {
    Q_OBJECT
    Q_PROPERTY(QString keyName READ keyName NOTIFY changed)
    Q_PROPERTY(bool isRecordingKey READ isRecordingKey NOTIFY changed)
    Q_PROPERTY(bool showRejection READ showRejection NOTIFY changed)
public:
    using Poster = std::function<void(const QString& name)>;

    HoldToTalkStepViewModel(OnboardingState& state, Poster poster = {}, QObject* parent = nullptr);
    ~HoldToTalkStepViewModel() override;

    quint16 selectedKeyCode() const { return m_selectedKeyCode; }
    QString keyName() const;
    bool isRecordingKey() const { return m_isRecordingKey; }
    bool showRejection() const { return m_showRejection; }
    bool isListening() const { return m_monitor != nullptr; }

    void appear() override;
    void disappear() override;

    // "Change"
    Q_INVOKABLE void startRecordingKey();
    // "Cancel" in the key field
    Q_INVOKABLE void stopRecordingKey();
    // "Enable"
    Q_INVOKABLE void saveAndComplete();
    // "Skip - I'll use the shortcut only"
    Q_INVOKABLE void skip();

signals:
    void changed();

private:
    bool onKeyDown(const KeyStroke::Stroke& stroke);
    bool onFlagsChanged(const KeyStroke::Stroke& stroke);
    void later(std::function<void()> work);
    void accept(quint16 keyCode);
    void reject();

    OnboardingState& m_state;
    Poster m_poster;
    quint16 m_selectedKeyCode;
    bool m_isRecordingKey = false;
    bool m_showRejection = false;
    bool m_left = false;
    // Both local monitors (key-down and flags-changed) in one.
    std::unique_ptr<LocalKeyMonitor> m_monitor;
};
