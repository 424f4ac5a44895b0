import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Orvane.Theme

// The History window over HistoryViewModel: every dictation (or only the
// failures that can be retried) as cards with icon, text, age, length and
// badge, and Copy, Retry and Delete. The list is read each time the window
// is put on screen and follows the history from then on.
OrvaneThemedWindow {
    id: window
    property QtObject viewModel
    readonly property ThemePalette theme: themePalette
    readonly property var rows: viewModel ? viewModel.rows : []

    title: viewModel ? viewModel.title : "History"
    closesOnEscape: true
    width: 560
    height: 400
    onVisibleChanged: {
        if (visible && viewModel) {
            viewModel.reload()
            Qt.callLater(focusNewest)
        }
    }
    // The window opens with the keyboard on the newest entry's first button
    // (only as it opens: a row rebuilt later takes nothing from the user).
    function focusNewest() {
        const first = list.visible ? list.itemAtIndex(0) : null
        if (first)
            first.focusFirstButton()
    }

    function faded(c, alpha) { return Qt.rgba(c.r, c.g, c.b, c.a * alpha) }
    function kindColor(kind) {
        return kind === "failed" ? theme.error : kind === "noSpeech" ? theme.warning : theme.accent
    }
    // A transcript that never reached its window is marked like a warning.
    function rowColor(modelData) { return modelData.notPasted ? theme.warning : kindColor(modelData.kind) }

    OrvaneText {
        objectName: "emptyText"
        visible: window.rows.length === 0
        anchors.centerIn: parent
        text: "No transcriptions yet"
        color: window.theme.textTertiary
    }

    ListView {
        id: list
        objectName: "historyList"
        visible: window.rows.length > 0
        anchors.fill: parent
        topMargin: 8
        bottomMargin: 8
        spacing: 8
        clip: true
        model: window.rows
        T.ScrollBar.vertical: OrvaneScrollBar {}

        delegate: OrvaneCard {
            id: row
            required property var modelData
            readonly property bool normal: modelData.kind === "normal"
            // The first of its buttons on screen (the window opens with the keyboard there).
            function focusFirstButton() {
                for (const button of [copyButton, retryButton, deleteButton]) {
                    if (button.visible) {
                        button.forceActiveFocus(Qt.OtherFocusReason)
                        return
                    }
                }
            }
            readonly property bool copied: window.viewModel.copiedIds.indexOf(modelData.id) >= 0
            // The button's "Copied!" is told too: the focus stays on the button.
            onCopiedChanged: if (copied) window.announce("Copied!")

            objectName: "historyRow_" + modelData.id
            // A screen reader names the card by its text and age.
            Accessible.role: Accessible.Grouping
            Accessible.name: modelData.spokenName
            x: 16
            width: list.width - 32
            topPadding: 6
            bottomPadding: 6
            leftPadding: 12
            rightPadding: 12

            ColumnLayout {
                width: row.availableWidth
                spacing: 6

                // Icon, text (up to three lines) and the recording's length right after it.
                Item {
                    id: firstLine
                    Layout.fillWidth: true
                    implicitHeight: entryText.height
                    readonly property real tailWidth: duration.visible ? dot.implicitWidth + duration.implicitWidth + 12 : 0

                    OrvaneIcon {
                        objectName: "entryIcon"
                        visible: row.modelData.icon !== ""
                        y: 2
                        width: 13
                        height: 13
                        name: row.modelData.icon
                        color: window.rowColor(row.modelData)
                    }
                    OrvaneText {
                        id: entryText
                        objectName: "entryText"
                        x: row.modelData.icon !== "" ? 19 : 0
                        width: Math.min(implicitWidth, firstLine.width - x - firstLine.tailWidth)
                        text: row.modelData.shownText
                        maximumLineCount: 3
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                        font.underline: row.normal && textHover.hovered
                        HandCursor {
                            id: textHover
                            enabled: row.normal
                        }
                        // Only a normal entry's text copies; another's is text to read, not a button.
                        OrvaneActivator {
                            visible: row.normal
                            Accessible.name: row.modelData.shownText
                            Accessible.description: "Copy"
                            onClicked: window.viewModel.copy(row.modelData.id)
                        }
                    }
                    Row {
                        x: entryText.x + entryText.width + 6
                        y: 1
                        spacing: 6
                        OrvaneText {
                            id: dot
                            visible: duration.visible
                            text: "\u00b7"
                            font.pixelSize: 11
                            color: window.theme.textTertiary
                        }
                        OrvaneText {
                            id: duration
                            objectName: "entryDuration"
                            visible: row.modelData.duration !== ""
                            text: row.modelData.duration
                            font.pixelSize: 11
                            color: window.theme.textTertiary
                        }
                    }
                }

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    RowLayout {
                        spacing: 8
                        OrvaneText {
                            objectName: "entryAge"
                            text: row.modelData.timeAgo
                            font.pixelSize: 11
                            color: window.theme.textTertiary
                        }
                        OrvanePillBadge {
                            objectName: "entryBadge"
                            visible: row.modelData.badge !== ""
                            text: row.modelData.badge
                            badgeColor: window.rowColor(row.modelData)
                        }
                    }
                    Item {
                        Layout.fillWidth: true
                        Layout.minimumWidth: 4
                    }
                    RowLayout {
                        spacing: 6
                        EntryActionButton {
                            objectName: "copyButton"
                            entry: row.modelData
                            id: copyButton
                            visible: row.normal
                            text: row.copied ? "Copied!" : "Copy"
                            icon.name: row.copied ? "checkmark" : "copy"
                            onClicked: window.viewModel.copy(row.modelData.id)
                        }
                        EntryActionButton {
                            objectName: "retryButton"
                            entry: row.modelData
                            // Not again while its recording is being transcribed.
                            id: retryButton
                            visible: row.modelData.hasAudio && !row.modelData.retrying
                            text: "Retry"
                            icon.name: "retry"
                            onClicked: window.viewModel.retry(row.modelData.id)
                        }
                        EntryActionButton {
                            objectName: "deleteButton"
                            id: deleteButton
                            entry: row.modelData
                            text: "Delete"
                            icon.name: "trash"
                            onClicked: window.viewModel.remove(row.modelData.id)
                        }
                    }
                }
            }
        }
    }
}
