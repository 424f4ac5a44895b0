import QtQuick
import Orvane.Theme

// The keyboard focus ring: a line in the accent around `control`, drawn only
// while the control has focus for the keyboard (Tab, Shift+Tab, a shortcut,
// or placed by the view: a page's main button as it opens), never after a
// click. Put it inside the control.
Rectangle {
    id: ring
    property Item control: parent
    readonly property bool shown: control !== null && control.activeFocus
                                  && (control.focusReason === Qt.TabFocusReason
                                      || control.focusReason === Qt.BacktabFocusReason
                                      || control.focusReason === Qt.ShortcutFocusReason
                                      || control.focusReason === Qt.OtherFocusReason)
    readonly property ThemePalette theme: Window.window && Window.window.themePalette
                                          ? Window.window.themePalette : OrvaneTheme.current

    objectName: "focusRing"
    visible: shown
    anchors.fill: parent
    anchors.margins: -3
    z: 100
    color: "transparent"
    border.width: 2
    border.color: theme.accent
}
