import QtQuick
import Orvane.Theme

// A failed transcription whose recording was kept: the message (up to two
// lines; the window grows for them), then the reassurance that it can be
// retried from the tray.
Item {
    id: root
    objectName: "retryableErrorIndicator"
    property string message
    property ThemePalette theme: OrvaneTheme.current

    implicitHeight: column.height

    Column {
        id: column
        x: 8
        width: root.width - 16
        spacing: 4
        Row {
            spacing: 5
            OrvaneIcon { name: "warning"; width: 11; height: 11; color: root.theme.warning; anchors.verticalCenter: parent.verticalCenter }
            Text {
                objectName: "message"
                width: Math.min(implicitWidth, column.width - 16)
                text: root.message
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.family: OrvaneTheme.fontFamily
                font.pixelSize: 11
                font.weight: Font.Medium
                color: root.theme.textPrimary
            }
        }
        Row {
            spacing: 5
            OrvaneIcon { name: "checkmark"; width: 11; height: 11; color: root.theme.success; anchors.verticalCenter: parent.verticalCenter }
            Text {
                objectName: "retryHint"
                width: Math.min(implicitWidth, column.width - 16)
                text: qsTr("Recording saved - retry from the tray")
                elide: Text.ElideRight
                font.family: OrvaneTheme.fontFamily
                font.pixelSize: 11
                font.weight: Font.Medium
                color: root.theme.textSecondary
            }
        }
    }
}
