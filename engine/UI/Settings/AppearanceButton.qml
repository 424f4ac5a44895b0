import QtQuick
import Orvane.Theme

// One theme button: a small filled circle with the mode's symbol, its label below.
Item {
    id: button
    property string mode
    property string label
    property string icon
    property bool selected: false
    signal clicked()
    readonly property ThemePalette theme: Window.window && Window.window.themePalette
                                          ? Window.window.themePalette : OrvaneTheme.current

    implicitWidth: Math.max(circle.width, caption.implicitWidth)
    implicitHeight: circle.height + 2 + caption.implicitHeight

    Rectangle {
        id: circle
        objectName: "themeCircle"
        anchors.horizontalCenter: parent.horizontalCenter
        width: 18
        height: 18
        radius: 9
        color: button.selected ? button.theme.accent : Qt.rgba(0.56, 0.56, 0.58, 0.25)
        OrvaneIcon {
            anchors.centerIn: parent
            width: 10
            height: 10
            name: button.icon
            color: button.selected ? "white" : button.theme.textSecondary
        }
    }
    OrvaneText {
        id: caption
        Accessible.ignored: true // the button carries it as its name
        anchors.top: circle.bottom
        anchors.topMargin: 2
        anchors.horizontalCenter: parent.horizontalCenter
        text: button.label
        font.pixelSize: 8
        font.weight: button.selected ? Font.DemiBold : Font.Normal
        color: button.selected ? button.theme.textPrimary : button.theme.textSecondary
    }
    OrvaneActivator {
        // A button that stays pressed while chosen (Qt's radio role offers no press).
        Accessible.name: button.label
        Accessible.checkable: true
        Accessible.checked: button.selected
        focusRadius: 6
        onClicked: button.clicked()
    }
    HandCursor {}
}
