import QtQuick
import QtQuick.Layouts
import Orvane.Theme

// A one-point line across its container.
Rectangle {
    id: control
    // The palette of the window this control is in (a window may force dark).
    readonly property ThemePalette theme: Window.window && Window.window.themePalette
                                          ? Window.window.themePalette : OrvaneTheme.current

    Layout.fillWidth: true
    implicitWidth: parent ? parent.width : 0
    implicitHeight: 1
    color: theme.border
}
