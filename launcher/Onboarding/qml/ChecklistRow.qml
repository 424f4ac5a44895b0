import QtQuick
import Orvane.Theme

// One step in the checklist: its status icon and title. A screen reader
// hears the title, the step's state as the icon shows it, and which step is
// the current one (selected).
Rectangle {
    id: root
    property string title
    property int status // 0 pending, 1 current, 2 completed, 3 skipped, 4 failed (never ticked)
    property ThemePalette theme

    readonly property string iconName: ["circle", "circle-inset-filled", "checkmark", "exclamationmark-circle-fill", "exclamationmark-circle-fill"][status] || "circle"
    readonly property color iconColor: [theme.textTertiary, theme.accent, theme.success, theme.warning, theme.warning][status] || theme.textTertiary
    readonly property color titleColor: [theme.textTertiary, theme.textPrimary, theme.textSecondary, theme.textSecondary, theme.textSecondary][status] || theme.textTertiary

    readonly property string statusWord: ["Not done yet", "Current step", "Done", "Skipped"][status] || "Not done yet"

    Accessible.role: Accessible.ListItem
    Accessible.name: title
    Accessible.description: statusWord
    Accessible.selectable: true
    Accessible.selected: status === 1
    Accessible.checkable: true
    Accessible.checked: status === 2

    implicitHeight: 8 + Math.max(20, label.implicitHeight) + 8
    color: status === 1 ? Qt.rgba(theme.accent.r, theme.accent.g, theme.accent.b, 0.1) : "transparent"

    Row {
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10
        Item {
            width: 20
            height: 20
            OrvaneIcon {
                objectName: "statusIcon"
                anchors.centerIn: parent
                width: 15
                height: 15
                name: root.iconName
                color: root.iconColor
            }
        }
        OrvaneText {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            text: root.title
            font.pixelSize: 13
            font.weight: root.status === 1 ? Font.DemiBold : Font.Normal
            color: root.titleColor
        }
    }
}
