import QtQuick
import Orvane.Theme

// A window in the user's appearance. Every kit control inside reads
// `themePalette`; all themed windows follow OrvaneTheme together, and showing
// one asks the provider again (the stored appearance may have changed).
Window {
    id: window
    // "dark" or "light" forces that look on this window alone; "" follows the app.
    property string forcedAppearance: ""
    readonly property bool dark: forcedAppearance === "dark" ? true
                                 : forcedAppearance === "light" ? false : OrvaneTheme.isDark
    readonly property ThemePalette themePalette: dark ? OrvaneTheme.dark : OrvaneTheme.light
    // Escape closes the window (History, About); a form with unsaved edits handles Escape itself.
    property bool closesOnEscape: false

    // Tells a screen reader `words` once, without moving the focus: an
    // outcome that appears on its own (a failure as much as a success).
    function announce(words) { announcer.say(words) }

    color: themePalette.windowBackground
    onVisibleChanged: {
        if (visible) {
            Qt.callLater(OrvaneTheme.refresh)
        } else if (activeFocusItem) {
            // A closed window's control must not go on telling screen readers it has the focus.
            activeFocusItem.focus = false
        }
    }

    OrvaneAnnouncer { id: announcer }

    Shortcut {
        sequence: "Escape"
        enabled: window.closesOnEscape
        onActivated: window.close()
    }
}
