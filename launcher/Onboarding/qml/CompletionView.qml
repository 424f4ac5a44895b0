import QtQuick
import QtQuick.Layouts
import Orvane.Theme

// The last page: done (or almost: dictation does not work yet), one warning
// per skipped or failed step, and "Launch Orvane".
Item {
    id: root
    required property QtObject page
    required property ThemePalette theme

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 32
        spacing: 24

        Item { Layout.fillHeight: true }
        OrvaneIcon {
            objectName: "doneIcon"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 48
            Layout.preferredHeight: 48
            name: root.page.dictationWorks ? "checkmark-circle" : "exclamationmark-circle-fill"
            color: root.page.dictationWorks ? root.theme.success : root.theme.warning
        }
        OrvaneText {
            objectName: "completionTitle"
            Layout.alignment: Qt.AlignHCenter
            text: root.page.title
            font.pixelSize: 22
            font.weight: Font.DemiBold
            color: root.theme.textPrimary
        }
        Rectangle {
            objectName: "warningsBox"
            visible: root.page.warnings.length > 0
            Layout.fillWidth: true
            Layout.preferredHeight: warnings.implicitHeight + 16
            radius: 8
            color: Qt.rgba(root.theme.warning.r, root.theme.warning.g, root.theme.warning.b, 0.1)
            ColumnLayout {
                id: warnings
                anchors.fill: parent
                anchors.margins: 8
                spacing: 8
                OrvaneText {
                    text: "A few things need attention:"
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: root.theme.warning
                }
                Repeater {
                    model: root.page.warnings
                    RowLayout {
                        objectName: "warningRow" + index
                        Layout.fillWidth: true
                        spacing: 8
                        OrvaneIcon {
                            Layout.alignment: Qt.AlignTop
                            Layout.topMargin: 2
                            Layout.preferredWidth: 10
                            Layout.preferredHeight: 10
                            name: "warning"
                            color: root.theme.warning
                        }
                        OrvaneText {
                            Layout.fillWidth: true
                            text: modelData
                            wrapMode: Text.WordWrap
                            font.pixelSize: 12
                            color: root.theme.textSecondary
                        }
                    }
                }
            }
        }
        OrvanePrimaryButton {
            objectName: "launchButton"
            isDefault: true
            opensFocused: true
            Layout.alignment: Qt.AlignHCenter
            text: "Launch Orvane"
            onClicked: root.page.launch()
        }
        Item { Layout.fillHeight: true }
    }
}
