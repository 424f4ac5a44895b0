import QtQuick
import Orvane.Theme

// "Setup" and one row per step; display only, read as a list whose
// selected item is the current step.
Rectangle {
    id: root
    required property QtObject state
    required property ThemePalette theme
    Accessible.role: Accessible.List
    Accessible.name: "Setup"
    color: Qt.rgba(theme.quaternaryFill.r, theme.quaternaryFill.g, theme.quaternaryFill.b, theme.quaternaryFill.a * 0.3)

    Column {
        width: parent.width
        OrvaneText {
            text: "Setup"
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: root.theme.textPrimary
            leftPadding: 16
            rightPadding: 16
            topPadding: 20
            bottomPadding: 12
        }
        Repeater {
            model: root.state.stepTitles
            ChecklistRow {
                objectName: "checklistRow" + index
                width: root.width
                title: modelData
                status: root.state.stepStatuses[index]
                theme: root.theme
            }
        }
    }
}
