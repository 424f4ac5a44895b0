import QtQuick
import QtQuick.Templates as T
import Orvane.Theme

// What every kit button shares. Tab reaches it and a click never gives it
// focus, so the mouse look stays; Space and Enter press it; the accessibility
// bus can press it (Qt does not route that to a Quick control by itself); the
// focus ring shows keyboard focus. `isDefault`: Enter anywhere in the window
// presses it unless the focused control takes Enter itself.
T.Button {
    id: control
    property bool isDefault: false
    // The main button of a page: it has the keyboard focus, ring drawn, as
    // soon as it is on screen, so Enter and Space act on it without a Tab
    // first. Never taken from another control the user is on.
    property bool opensFocused: false
    // False: Enter still stops at this control but presses nothing (a field
    // listening for keys must not end its capture on a refused Return).
    property bool enterActivates: true
    // Corner radius of the focus ring.
    property real focusRadius: 6
    // What the button acts on, for a screen reader where several rows have
    // the same buttons ("Retry: Transcription failed, 2 min ago").
    property string actsOn: ""

    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.Button
    // An icon alone is named by what it does.
    readonly property string actionName: text !== "" ? text
                   : ({ copy: "Copy", retry: "Retry", checkmark: "Copied" })[icon.name] || icon.name
    Accessible.name: actsOn !== "" ? actionName + ": " + actsOn : actionName
    Accessible.onPressAction: activate()

    function activate() {
        if (!enabled || !visible)
            return
        if (checkable)
            toggle()
        clicked()
    }

    // Only a button the user can see and use takes Enter; a hidden or disabled
    // one that still held the focus would swallow the window's default button.
    readonly property bool takesKeys: visible && enabled
    function enterPressed(event) {
        event.accepted = takesKeys
        // A held Enter presses once: it must not run on through the next page's button.
        if (event.accepted && enterActivates && !event.isAutoRepeat)
            activate()
    }
    Keys.onShortcutOverride: (event) => event.accepted = takesKeys
                                         && (event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
    Keys.onReturnPressed: (event) => enterPressed(event)
    Keys.onEnterPressed: (event) => enterPressed(event)
    Keys.onSpacePressed: (event) => event.accepted = !takesKeys
    onTakesKeysChanged: {
        if (!takesKeys && activeFocus)
            focus = false
        else if (takesKeys && opensFocused)
            openingFocus.restart()
    }

    function takeOpeningFocus() {
        if (!opensFocused || !takesKeys || !Window.window)
            return
        const current = Window.window.activeFocusItem
        const onAnotherControl = current && current !== control && current.visible
                                 && current.focusPolicy !== undefined && (current.focusPolicy & Qt.TabFocus)
        if (!onAnotherControl)
            forceActiveFocus(Qt.OtherFocusReason)
    }
    // After the page has been laid out and the leaving page's control has gone.
    Timer {
        id: openingFocus
        interval: 0
        onTriggered: control.takeOpeningFocus()
    }
    Component.onCompleted: if (opensFocused) openingFocus.start()

    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: control.isDefault && control.enabled && control.visible
        onActivated: control.activate()
    }
    OrvaneFocusRing { radius: control.focusRadius }
}
