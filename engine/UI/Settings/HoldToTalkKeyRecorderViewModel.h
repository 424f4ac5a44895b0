#pragma once
// The settings form's hold-key field: a single key without modifiers, one of
// left/right Shift, Ctrl and Alt or F1-F12. A Super key and ordinary
// keys are refused with their reasons and capture goes on; Escape ends it.
// An accepted function key is checked against the desktop's shortcuts.

#include "UI/Settings/ShortcutRecorderViewModel.h"

class HoldToTalkKeyRecorderViewModel : public ShortcutRecorderViewModel {
    Q_OBJECT

public:
    static inline const QString kCommandRejection
        = QStringLiteral("Super keys conflict with too many system shortcuts. Use Shift, Ctrl, or Alt instead.");
    static inline const QString kRegularKeyRejection = QStringLiteral(
        "Use a modifier (Shift, Ctrl, Alt) or function key \u2014 regular keys would block your typing.");

    // `rightAltIsAltGr`: asks the keyboard layout (the desktop's when empty).
    // A stored Right Alt that the layout makes AltGr is refused from the start:
    // the engine ignores it, and the field says why.
    HoldToTalkKeyRecorderViewModel(quint16 keyCode, ShortcutConflictDetector& detector, QObject* parent = nullptr,
                                   std::function<bool()> rightAltIsAltGr = {});

    quint16 keyCode() const { return m_keyCode; }
    void setKeyCode(quint16 keyCode);
    // The key's name: Right Alt, F5.
    QString displayText() const override;

    bool handleStroke(const KeyStroke::Stroke& stroke) override;
    // When the field appears: the clashes of the stored key, as the toggle field shows its own.
    Q_INVOKABLE void appeared() { checkConflicts(); }

protected:
    void useSuggestion(const SuggestedShortcut& suggestion) override;

private:
    void accept(quint16 keyCode);
    // The desktop's clashes of the key, each offering a key this field takes.
    void checkConflicts();

    quint16 m_keyCode;
    std::function<bool()> m_rightAltIsAltGr;
};
