import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Orvane.Theme

// The main action of a view: white semibold label on the accent.
T.Button {
    id: control
    // Take all the width the container offers (in a layout; elsewhere set width).
    property bool fullWidth: false
    // The palette of the window this control is in (a window may force dark).
    readonly property ThemePalette theme: Window.window && Window.window.themePalette
                                          ? Window.window.themePalette : OrvaneTheme.current

    Layout.fillWidth: fullWidth
    focusPolicy: Qt.NoFocus
    leftPadding: 20
    rightPadding: 20
    topPadding: 10
    bottomPadding: 10
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    contentItem: Text {
        text: control.text
        font.family: OrvaneTheme.fontFamily
        font.pixelSize: 14
        font.weight: Font.DemiBold
        color: "white"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 10
        color: control.down ? Qt.rgba(control.theme.accent.r, control.theme.accent.g, control.theme.accent.b, 0.8)
                            : control.theme.accent
    }
    HandCursor {}
}
