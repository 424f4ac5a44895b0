import QtQuick
import QtQuick.Layouts
import Orvane.Theme

// The popover in the status item's panel, over PopoverViewModel: product
// name, state and shortcut, the warnings (PopoverBanners), this month's usage, the
// microphone picker, the three newest dictations, start/stop and the footer.
// Every button calls an action of the view model.
OrvaneThemedWindow {
    id: window
    property QtObject viewModel
    readonly property ThemePalette theme: themePalette
    readonly property string recordingState: viewModel ? viewModel.recordingState : "idle"
    readonly property var recentRows: viewModel ? viewModel.recentRows : []

    title: "Orvane"
    width: 340
    height: content.implicitHeight + 32

    function faded(c, alpha) { return Qt.rgba(c.r, c.g, c.b, c.a * alpha) }

    Shortcut {
        sequence: "Escape"
        onActivated: window.hide()
    }

    component Caption: OrvaneText {
        font.pixelSize: 11
        color: window.theme.textSecondary
    }

    // One of the newest dictations.
    component EntryRow: Rectangle {
        id: row
        required property var modelData
        readonly property bool failed: modelData.kind !== "normal"
        readonly property real buttonOpacity: hover.hovered ? 1 : 0.75

        objectName: "recentRow_" + modelData.id
        Layout.fillWidth: true
        implicitHeight: rowLayout.implicitHeight + 10
        radius: 6
        color: hover.hovered ? window.theme.border : "transparent"
        HoverHandler { id: hover }

        RowLayout {
            id: rowLayout
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            anchors.topMargin: 5
            anchors.bottomMargin: 5
            spacing: 8

            Item {
                visible: row.modelData.icon !== ""
                implicitWidth: 14
                implicitHeight: 10
                OrvaneIcon {
                    objectName: "entryIcon"
                    anchors.centerIn: parent
                    width: 10
                    height: 10
                    name: row.modelData.icon
                    color: row.modelData.kind === "failed" ? window.theme.error : window.theme.warning
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                // The text on one line, the recording's length right after it.
                Item {
                    id: textLine
                    Layout.fillWidth: true
                    implicitHeight: entryText.implicitHeight
                    readonly property real tailWidth: duration.visible ? dot.implicitWidth + duration.implicitWidth + 8 : 0
                    OrvaneText {
                        id: entryText
                        objectName: "entryText"
                        width: Math.min(implicitWidth, textLine.width - textLine.tailWidth)
                        text: row.modelData.shownText
                        font.pixelSize: 12
                        maximumLineCount: 1
                        elide: Text.ElideRight
                        color: row.failed ? window.theme.textSecondary : window.theme.textPrimary
                    }
                    Row {
                        x: entryText.width + 4
                        anchors.verticalCenter: entryText.verticalCenter
                        spacing: 4
                        OrvaneText {
                            id: dot
                            visible: duration.visible
                            text: "\u00b7"
                            font.pixelSize: 10
                            color: window.faded(window.theme.textSecondary, 0.5)
                        }
                        OrvaneText {
                            id: duration
                            objectName: "entryDuration"
                            visible: row.failed && row.modelData.duration !== ""
                            text: row.modelData.duration
                            font.pixelSize: 10
                            color: window.faded(window.theme.textSecondary, 0.7)
                        }
                    }
                }
                OrvaneText {
                    objectName: "entryAge"
                    text: row.modelData.timeAgo
                    font.pixelSize: 10
                    color: window.faded(window.theme.textSecondary, 0.6)
                }
            }
            EntryActionButton {
                objectName: "copyButton"
                entry: row.modelData
                visible: !row.failed
                icon.name: "copy"
                opacity: row.buttonOpacity
                onClicked: window.viewModel.copyEntry(row.modelData.id)
            }
            EntryActionButton {
                objectName: "retryButton"
                entry: row.modelData
                visible: row.modelData.hasAudio && !row.modelData.retrying && window.viewModel.canRetry()
                icon.name: "retry"
                opacity: row.buttonOpacity
                onClicked: window.viewModel.retryEntry(row.modelData.id)
            }
        }
    }

    ColumnLayout {
        id: content
        x: 16
        y: 16
        width: window.width - 32
        spacing: 12

        // Header
        RowLayout {
            Layout.fillWidth: true
            OrvaneText {
                objectName: "productName"
                text: "Orvane"
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
            Item { Layout.fillWidth: true }
        }
        OrvaneDivider {}

        // State and shortcut
        RowLayout {
            Layout.fillWidth: true
            Caption {
                objectName: "stateText"
                // Recording started or stopped is told as it changes.
                Accessible.role: Accessible.StatusBar
                // Idle says what stops a dictation, when something does: it may take two lines.
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: window.recordingState === "recording" ? "Recording..."
                    : window.recordingState === "processing" ? "Processing..."
                    : window.viewModel ? window.viewModel.readinessText : "Ready"
            }
            Caption {
                objectName: "hotkeyText"
                text: window.viewModel ? window.viewModel.hotkeyDescription : ""
            }
        }
        Caption {
            objectName: "modelStatusText"
            Layout.fillWidth: true
            visible: text !== ""
            text: window.viewModel ? window.viewModel.modelStatus : ""
            // A failure names the model file's path, longer than a line and without blanks.
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        }

        PopoverBanners {
            Layout.fillWidth: true
            viewModel: window.viewModel
            theme: window.theme
        }

        // This month's usage
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6
            Caption {
                text: "This Month"
                font.weight: Font.Medium
            }
            RowLayout {
                Layout.fillWidth: true
                Row {
                    spacing: 4
                    OrvaneText {
                        objectName: "usageWords"
                        text: window.viewModel ? window.viewModel.usageWords : ""
                        font.pixelSize: 11
                        font.weight: Font.Medium
                    }
                    Caption { text: "words" }
                }
                Item { Layout.fillWidth: true }
                Row {
                    spacing: 4
                    OrvaneText {
                        objectName: "usageTimeSaved"
                        text: window.viewModel ? window.viewModel.usageTimeSaved : ""
                        font.pixelSize: 11
                        font.weight: Font.Medium
                    }
                    Caption { text: "saved" }
                }
            }
        }
        OrvaneDivider {}

        // Microphone
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                OrvaneIcon {
                    objectName: "microphoneIcon"
                    name: "mic"
                    color: window.viewModel && window.viewModel.showMicWarning ? window.theme.error : window.theme.textSecondary
                    implicitWidth: 11
                    implicitHeight: 11
                }
                OrvanePicker {
                    id: picker
                    objectName: "microphonePicker"
                    rowLabel: "Microphone"
                    Layout.fillWidth: true
                    compact: true
                    model: window.viewModel ? window.viewModel.audioDeviceRows : []
                    textRole: "name"
                    currentIndex: window.viewModel ? window.viewModel.selectedDeviceIndex : -1
                    // Only the user's own pick stores a choice: a refreshed list or selection never does.
                    onActivated: index => {
                        window.viewModel.chooseMicrophone(model[index].id);
                        currentIndex = Qt.binding(() => window.viewModel.selectedDeviceIndex);
                    }
                    Rectangle {
                        objectName: "microphoneErrorOutline"
                        anchors.fill: parent
                        radius: 5
                        color: "transparent"
                        border.color: window.theme.error
                        border.width: window.viewModel && window.viewModel.showMicWarning ? 1.5 : 0
                    }
                }
            }
            OrvaneText {
                objectName: "micWarningText"
                visible: window.viewModel && window.viewModel.showMicWarning
                Layout.leftMargin: 17
                text: "Mic error - try a different device"
                font.pixelSize: 10
                color: window.theme.error
            }
        }
        OrvaneDivider {}

        // The newest dictations
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            Caption {
                text: "Recent"
                font.weight: Font.Medium
            }
            OrvaneText {
                objectName: "noTranscriptions"
                visible: window.recentRows.length === 0
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                Layout.topMargin: 4
                Layout.bottomMargin: 4
                text: "No transcriptions yet"
                font.pixelSize: 12
                color: window.theme.textSecondary
            }
            Repeater {
                model: window.recentRows.slice(0, 3)
                delegate: EntryRow {}
            }
            OrvaneGhostButton {
                objectName: "viewAllButton"
                visible: window.recentRows.length > 0
                Layout.fillWidth: true
                text: "View All"
                icon.name: "ellipsis"
                onClicked: window.viewModel.showHistory()
            }
        }
        OrvaneDivider {}

        OrvanePrimaryButton {
            objectName: "startStopButton"
            fullWidth: true
            enabled: window.recordingState !== "processing"
            text: window.recordingState === "recording" ? "Stop Recording"
                : window.recordingState === "processing" ? "Processing..." : "Start Recording"
            icon.name: window.recordingState === "recording" ? "stop"
                : window.recordingState === "processing" ? "ellipsis" : "mic"
            // Red while recording, as the desktop draws a stop; untinted while busy.
            tint: window.recordingState === "recording" ? (window.theme.dark ? "#ff453a" : "#ff3b30")
                : window.recordingState === "processing" ? window.theme.textTertiary : window.theme.accent
            onClicked: window.recordingState === "recording" ? window.viewModel.stopRecording()
                                                              : window.viewModel.startRecording()
        }
        OrvaneDivider {}

        RowLayout {
            Layout.fillWidth: true
            OrvaneGhostButton {
                objectName: "settingsButton"
                text: "Settings"
                onClicked: window.viewModel.openSettings()
            }
            Item { Layout.fillWidth: true; visible: updatesButton.visible }
            OrvaneGhostButton {
                id: updatesButton
                objectName: "updatesButton"
                visible: window.viewModel && window.viewModel.updatesShown
                text: "Updates"
                onClicked: window.viewModel.checkUpdates()
            }
            Item { Layout.fillWidth: true }
            OrvaneGhostButton {
                objectName: "aboutButton"
                text: "About"
                onClicked: window.viewModel.showAbout()
            }
            Item { Layout.fillWidth: true }
            OrvaneGhostButton {
                objectName: "quitButton"
                text: "Quit"
                onClicked: window.viewModel.quit()
            }
        }
    }

    // No frame of its own: a hairline keeps the panel apart from what lies behind it.
    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.width: 1
        border.color: window.theme.border
    }
}
