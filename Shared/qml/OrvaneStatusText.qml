import QtQuick
import Orvane.Theme

// A page's status line or an outcome that appears by itself (a result, a
// failure, a refusal): told to a screen reader once each time it shows or
// changes, through its window's announcer, and read as text afterwards. With
// `opensFocused` the keyboard rests on it as the page opens: for a page whose
// only button must not take a stray Enter.
OrvaneText {
    id: status
    property bool opensFocused: false
    // What is told; the words shown unless given (a title told with its text).
    property string announcement: plainText

    activeFocusOnTab: false
    // Nothing to say takes no room; the text showing is what a screen reader hears.
    visible: text !== ""

    // After the change has settled: a text that changes and shows at once is told once.
    function tell() {
        const window = Window.window
        if (visible && announcement !== "" && window && window.announce)
            window.announce(announcement)
    }
    onAnnouncementChanged: Qt.callLater(tell)
    onVisibleChanged: if (visible) Qt.callLater(tell)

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
    Component.onCompleted: {
        if (opensFocused)
            openingFocus.start()
        // A page that opens with its outcome already there tells it too.
        Qt.callLater(tell)
    }
}
