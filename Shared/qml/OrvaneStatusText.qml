import QtQuick
import Orvane.Theme

// A page's status line, read out by a screen reader whenever it changes (an
// alert, not a button). With `opensFocused` the keyboard rests on it as the
// page opens: for a page whose only button must not take a stray Enter.
OrvaneText {
    id: status
    property bool opensFocused: false

    Accessible.role: Accessible.AlertMessage
    activeFocusOnTab: false
    // Nothing to say takes no room; the text showing is what a screen reader hears.
    visible: text !== ""

    // Never taken from another control the user is on.
    function takeOpeningFocus() {
        if (!opensFocused || !visible || !Window.window)
            return
        const current = Window.window.activeFocusItem
        const onAnotherControl = current && current !== status && current.visible
                                 && current.focusPolicy !== undefined && (current.focusPolicy & Qt.TabFocus)
        if (!onAnotherControl)
            forceActiveFocus(Qt.OtherFocusReason)
    }
    // After the page has been laid out and the leaving page's control has gone.
    Timer {
        id: openingFocus
        interval: 0
        onTriggered: status.takeOpeningFocus()
    }
    Component.onCompleted: if (opensFocused) openingFocus.start()
}
