import QtQuick
import QtQuick.Templates as T
import Orvane.Theme

// A small capsule button inside list rows (Copy, Retry). Unlike the other
// buttons it keeps keyboard focus and shows a ring when focused by keyboard.
T.Button {
    id: control
    // The palette of the window this control is in (a window may force dark).
    readonly property ThemePalette theme: Window.window && Window.window.themePalette
                                          ? Window.window.themePalette : OrvaneTheme.current
    readonly property color accent: theme.accent

    focusPolicy: Qt.TabFocus
    leftPadding: 10
    rightPadding: 10
    topPadding: 4
    bottomPadding: 4
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    contentItem: Text {
        text: control.text
        font.family: OrvaneTheme.fontFamily
        font.pixelSize: 11
        font.weight: Font.Medium
        color: control.accent
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: height / 2
        color: Qt.rgba(control.accent.r, control.accent.g, control.accent.b, 0.08)
        border.width: 1
        border.color: Qt.rgba(control.accent.r, control.accent.g, control.accent.b, control.down ? 0.35 : 0.2)

        Rectangle {
            visible: control.visualFocus
            anchors.fill: parent
            anchors.margins: -3
            radius: height / 2
            color: "transparent"
            border.width: 2
            border.color: Qt.rgba(control.accent.r, control.accent.g, control.accent.b, 0.5)
        }
    }
    HandCursor {}
}
