import QtQuick
import Orvane.Theme

// Progress dots on top while a step is on screen; the "Setup" checklist on the
// left; the step page, or the completion page once every step is done.
Item {
    id: root
    required property QtObject container
    required property ThemePalette theme
    readonly property QtObject state: container.state

    function dotColor(status) {
        switch (status) {
        case 2: return theme.success
        case 3:
        case 4: return theme.warning
        case 1: return theme.accent
        default: return theme.textTertiary
        }
    }

    Column {
        anchors.fill: parent

        Item {
            id: dots
            visible: !root.state.finished
            width: parent.width
            height: visible ? 24 + 8 + 8 : 0
            Row {
                objectName: "progressDots"
                anchors.horizontalCenter: parent.horizontalCenter
                y: 24
                spacing: 8
                Repeater {
                    model: root.state.stepStatuses
                    Rectangle {
                        objectName: "progressDot" + index
                        width: 8
                        height: 8
                        radius: 4
                        color: root.dotColor(modelData)
                    }
                }
            }
        }

        Row {
            width: parent.width
            height: parent.height - dots.height

            ChecklistView {
                width: 180
                height: parent.height
                state: root.state
                theme: root.theme
            }
            Rectangle {
                width: 1
                height: parent.height
                color: root.theme.border
            }
            Item {
                objectName: "pageArea"
                width: parent.width - 181
                height: parent.height
                Loader {
                    anchors.fill: parent
                    sourceComponent: root.container.pageKind === "completion" ? completion : detail
                }
            }
        }
    }

    Component {
        id: detail
        StepDetailView {
            container: root.container
            theme: root.theme
        }
    }
    Component {
        id: completion
        CompletionView {
            page: root.container.page
            theme: root.theme
        }
    }
}
