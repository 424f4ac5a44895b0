import QtQuick
import QtQuick.Layouts
import Orvane.Theme

// The first page: the icon, the name, the promise, and "Get Started".
ColumnLayout {
    id: root
    required property QtObject page
    required property ThemePalette theme
    spacing: 24

    Item { Layout.fillHeight: true }
    Image {
        objectName: "appIcon"
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredWidth: 80
        Layout.preferredHeight: 80
        source: "qrc:/orvane/launcher/AppIcon.svg"
        sourceSize: Qt.size(160, 160)
    }
    OrvaneText {
        Layout.alignment: Qt.AlignHCenter
        text: "Orvane"
        font.pixelSize: 22
        font.weight: Font.Bold
        color: root.theme.textPrimary
    }
    OrvaneText {
        objectName: "tagline"
        Layout.alignment: Qt.AlignHCenter
        Layout.maximumWidth: 360
        Layout.preferredWidth: Math.min(360, implicitWidth)
        text: "Press a shortcut, speak, and your words instantly appear at the cursor. Works anywhere on your computer."
        wrapMode: Text.WordWrap
        horizontalAlignment: Text.AlignHCenter
        color: root.theme.textSecondary
    }
    Item { Layout.fillHeight: true }
    OrvanePrimaryButton {
        objectName: "getStartedButton"
        isDefault: true
        opensFocused: true
        Layout.alignment: Qt.AlignHCenter
        text: "Get Started"
        onClicked: root.page.getStarted()
    }
    Item { Layout.fillHeight: true }
}
