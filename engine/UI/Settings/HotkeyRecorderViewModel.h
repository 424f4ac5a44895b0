#pragma once
// The settings form's toggle-shortcut field: shows the shortcut, records a
// new one (a key with at least one of Shift, Ctrl, Alt, Super, or
// F1-F12 alone) and lists its clashes. It writes only its two values; the
// form stores them on Save.

#include "UI/Settings/ShortcutRecorderViewModel.h"

class HotkeyRecorderViewModel : public ShortcutRecorderViewModel {
    Q_OBJECT
public:
    HotkeyRecorderViewModel(quint16 keyCode, quint64 modifiers, ShortcutConflictDetector& detector,
                            QObject* parent = nullptr);

    quint16 keyCode() const { return m_keyCode; }
    quint64 modifiers() const { return m_modifiers; }
    void setShortcut(quint16 keyCode, quint64 modifiers);

    // Ctrl, Alt, Shift, Super in that order, then the key's name (Alt+Space, Ctrl+Key30).
    QString displayText() const override;
    // Shown once, when the field first appears: the clashes of the stored shortcut.
    Q_INVOKABLE void appeared() { checkConflicts(); }
    void checkConflicts();

    bool handleStroke(const KeyStroke::Stroke& stroke) override;

    // The field's own key names: arrows as symbols, "Key" + number for the rest.
    static QString keyName(quint16 keyCode);
    static QString displayString(quint16 keyCode, quint64 modifiers);

protected:
    void useSuggestion(const SuggestedShortcut& suggestion) override;

private:
    quint16 m_keyCode;
    quint64 m_modifiers;
};
