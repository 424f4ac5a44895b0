import QtQuick
import QtQuick.Templates as T
import Orvane.Theme

// A thin scroll bar that shows while the view moves or the pointer is on it.
T.ScrollBar {
    id: control
    // The palette of the window this control is in (a window may force dark).
    readonly property ThemePalette theme: Window.window && Window.window.themePalette
                                          ? Window.window.themePalette : OrvaneTheme.current

    // A screen reader names every object it can act on.
    Accessible.name: orientation === Qt.Horizontal ? "Horizontal scroll bar" : "Vertical scroll bar"
    padding: 2
    implicitWidth: 10
    implicitHeight: 10
    visible: control.policy !== T.ScrollBar.AlwaysOff && control.size < 1
    contentItem: Rectangle {
        implicitWidth: 6
        implicitHeight: 6
        radius: 3
        color: control.theme.textTertiary
        opacity: control.active || control.hovered ? 0.8 : 0
        Behavior on opacity { NumberAnimation { duration: 200 } }
    }
}
