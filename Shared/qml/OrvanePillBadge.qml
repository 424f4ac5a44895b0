import QtQuick
import QtQuick.Templates as T
import Orvane.Theme

// A short coloured text in a capsule of the same colour, faded.
T.Label {
    id: control
    property color badgeColor: theme.accent
    // The palette of the window this control is in (a window may force dark).
    readonly property ThemePalette theme: Window.window && Window.window.themePalette
                                          ? Window.window.themePalette : OrvaneTheme.current

    font.family: OrvaneTheme.fontFamily
    font.pixelSize: 11
    font.weight: Font.Medium
    color: badgeColor
    leftPadding: 8
    rightPadding: 8
    topPadding: 3
    bottomPadding: 3

    background: Rectangle {
        radius: height / 2
        color: Qt.rgba(control.badgeColor.r, control.badgeColor.g, control.badgeColor.b, control.badgeColor.a * 0.15)
    }
}
