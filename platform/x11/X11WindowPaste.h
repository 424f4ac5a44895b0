#pragma once
#include <QString>
#include <QStringList>

typedef struct _XDisplay Display;

// How a window takes a paste: the chord its application pastes the clipboard
// with, Ctrl+V; Ctrl+Shift+V for the terminal emulators known to bind it
// (Ctrl+V types a control character there); Shift+Insert for Emacs (Ctrl+V
// scrolls there) and, from the PRIMARY selection, for xterm, rxvt and any
// other program that holds a pseudo-terminal's master: every X terminal
// pastes PRIMARY on Shift+Insert.
struct X11WindowPaste {
    enum class Chord { controlV, controlShiftV, shiftInsert };
    Chord chord = Chord::controlV;
    bool fromPrimary = false; // the chord reads PRIMARY, not the clipboard
    bool operator==(const X11WindowPaste&) const = default;

    // For a window of this WM_CLASS (instance, class); `holdsTerminal`: its
    // program holds a pseudo-terminal's master.
    static X11WindowPaste forClass(const QString& instance, const QString& windowClass, bool holdsTerminal = false);
    // For `window`, or its nearest ancestor with WM_CLASS.
    static X11WindowPaste forWindow(Display* display, unsigned long window);
    // The chord as shown to users: "Ctrl+V", "Ctrl+Shift+V", "Shift+Insert".
    static QString chordName(Chord chord);
    // Terminals known to paste the clipboard on Ctrl+Shift+V.
    static const QStringList& terminalClasses();
    // Terminals that paste only the PRIMARY selection, on Shift+Insert.
    static const QStringList& primaryPasteClasses();
    // Applications whose Ctrl+V is no paste, which paste the clipboard on Shift+Insert.
    static const QStringList& shiftInsertClasses();
};
