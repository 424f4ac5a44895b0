import QtQuick
import QtQuick.Layouts
import Orvane.Theme

// A step this build does not have yet: its name and the skip button.
ColumnLayout {
    id: root
    required property QtObject page
    required property ThemePalette theme
    spacing: 20

    OrvaneText {
        objectName: "placeholderTitle"
        text: root.page.title
        font.pixelSize: 17
        font.weight: Font.DemiBold
        color: root.theme.textPrimary
    }
    OrvaneText {
        Layout.fillWidth: true
        text: "This step is not part of this version yet. You can set it up later in Settings."
        wrapMode: Text.WordWrap
        color: root.theme.textSecondary
    }
    Item { Layout.fillHeight: true }
    OrvanePlainButton {
        objectName: "skipButton"
        Layout.alignment: Qt.AlignHCenter
        text: "Skip for now"
        onClicked: root.page.skip()
    }
}
