import QtQuick
import QtQuick.Templates as T
import Orvane.Theme

// A vertical scroll area that keeps the keyboard's focus in view: Tab to a
// control below the fold scrolls it up, one above scrolls it down.
Flickable {
    id: area
    // Room kept around the focused control.
    property int revealMargin: 8

    clip: true
    contentWidth: width
    boundsBehavior: Flickable.StopAtBounds
    flickableDirection: Flickable.VerticalFlick
    T.ScrollBar.vertical: OrvaneScrollBar {}

    // An item that has just grown (a warning under a field) asks to be shown
    // whole; asked again as the form's height follows, until the user scrolls.
    property Item pendingReveal: null
    function revealWhenLaidOut(item) {
        pendingReveal = item
        Qt.callLater(revealPending)
    }
    function revealPending() {
        if (pendingReveal)
            reveal(pendingReveal)
    }
    onContentHeightChanged: Qt.callLater(revealPending)
    onHeightChanged: Qt.callLater(revealPending)
    onMovementStarted: pendingReveal = null

    function reveal(item) {
        let inside = item
        while (inside && inside !== area.contentItem)
            inside = inside.parent
        if (!inside)
            return
        const r = item.mapToItem(area.contentItem, 0, 0, item.width, item.height)
        const bottom = Math.max(0, area.contentHeight - area.height)
        if (r.y - revealMargin < area.contentY)
            area.contentY = Math.max(0, r.y - revealMargin)
        else if (r.y + r.height + revealMargin > area.contentY + area.height)
            area.contentY = Math.min(bottom, r.y + r.height + revealMargin - area.height)
    }
    Connections {
        target: area.Window.window
        function onActiveFocusItemChanged() {
            area.pendingReveal = null
            area.reveal(area.Window.window.activeFocusItem)
        }
    }
}
