import QtQuick
import Orvane.Theme

// An icon and a message of up to two lines, shrinking a little to fit. The
// info card is the same with another icon and colour.
Item {
    id: root
    objectName: "errorIndicator"
    property string message
    property ThemePalette theme: OrvaneTheme.current
    property string iconName: "warning"
    property color iconColor: theme.error

    implicitHeight: Math.max(icon.height, text.height)

    Row {
        anchors.centerIn: parent
        spacing: 6
        OrvaneIcon {
            id: icon
            name: root.iconName
            width: 13
            height: 13
            color: root.iconColor
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            id: text
            objectName: "message"
            width: Math.min(implicitWidth, root.width - 8 - icon.width - 6)
            height: Math.min(implicitHeight, 30)
            text: root.message
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            fontSizeMode: Text.Fit
            minimumPixelSize: 9
            font.family: OrvaneTheme.fontFamily
            font.pixelSize: 11
            font.weight: Font.Medium
            color: root.theme.textPrimary
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
