import QtQuick
import QtQuick.Layouts
import Orvane.Theme

// The Shortcut page: keep Alt+Space or record another combination; once
// chosen, the confirmation stays a moment before the step completes.
ColumnLayout {
    id: root
    required property QtObject page
    required property ThemePalette theme
    readonly property bool defaultTaken: page.conflictMessage !== ""
    spacing: 20

    OrvaneText {
        text: "Set your shortcut"
        font.pixelSize: 17
        font.weight: Font.DemiBold
        color: root.theme.textPrimary
    }
    OrvaneText {
        Layout.fillWidth: true
        text: "This starts and stops recording. Press it in any app to begin."
        wrapMode: Text.WordWrap
        color: root.theme.textSecondary
    }
    OrvaneText {
        text: "You can change this anytime in Settings."
        font.pixelSize: 10
        color: root.theme.textTertiary
    }
    Item { Layout.fillHeight: true }

    ColumnLayout {
        objectName: "choiceBlock"
        visible: !root.page.confirmed
        Layout.fillWidth: true
        spacing: 16
        OrvaneText {
            objectName: "defaultShortcutText"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "Default: **" + root.page.shortcutDisplayString + "**"
            textFormat: Text.MarkdownText
            font.pixelSize: 15
            color: root.theme.textPrimary
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 12
            // The default is what Enter takes, unless the engine says another
            // program holds it: then it stays possible, as a plain choice.
            OrvanePrimaryButton {
                objectName: "useDefaultButton"
                visible: !root.defaultTaken
                // While the sheet listens, Return is a key being recorded.
                isDefault: !root.page.isRecording
                enterActivates: !root.page.isRecording
                opensFocused: true
                text: "Use Default"
                onClicked: root.page.useDefault()
            }
            OrvaneSecondaryButton {
                objectName: "useDefaultButton"
                visible: root.defaultTaken
                text: "Use Default"
                onClicked: root.page.useDefault()
            }
            OrvaneSecondaryButton {
                objectName: "recordCustomButton"
                text: "Record Custom"
                onClicked: root.page.recordCustom()
            }
        }
        ShortcutConflictNotice {
            theme: root.theme
            message: root.page.conflictMessage
            suggestion: root.page.conflictSuggestion
            suggestionIsDefault: true
            defaultEnabled: !root.page.isRecording
            onSuggestionClicked: root.page.useSuggestion()
        }
    }

    // A shortcut another program holds gets no success mark: the page names
    // it taken and keeps the free alternative as its main button.
    ColumnLayout {
        objectName: "confirmationBlock"
        visible: root.page.confirmed
        readonly property bool taken: root.page.conflictMessage !== ""
        Layout.fillWidth: true
        spacing: 16
        OrvaneIcon {
            objectName: "confirmedIcon"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 48
            Layout.preferredHeight: 48
            name: parent.taken ? "warning" : "checkmark-circle-fill"
            color: parent.taken ? root.theme.error : root.theme.success
        }
        OrvaneText {
            objectName: "confirmedText"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "**" + root.page.shortcutDisplayString + (parent.taken ? "** is taken" : "** is set")
            textFormat: Text.MarkdownText
            font.pixelSize: 15
            color: root.theme.textPrimary
        }
        OrvaneText {
            visible: !parent.taken
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "You can change this anytime in Settings."
            font.pixelSize: 10
            color: root.theme.textTertiary
        }
        ShortcutConflictNotice {
            theme: root.theme
            message: root.page.conflictMessage
            suggestion: root.page.conflictSuggestion
            suggestionIsDefault: true
            defaultEnabled: !root.page.isRecording
            onSuggestionClicked: root.page.useSuggestion()
        }
        RowLayout {
            visible: parent.taken
            Layout.alignment: Qt.AlignHCenter
            spacing: 12
            OrvaneSecondaryButton {
                objectName: "recordAgainButton"
                text: "Record Another"
                onClicked: root.page.recordCustom()
            }
            OrvaneSecondaryButton {
                objectName: "continueButton"
                text: "Keep It Anyway"
                onClicked: root.page.continueAnyway()
            }
        }
    }
    Item { Layout.fillHeight: true }

    ShortcutRecorderSheet {
        page: root.page
        theme: root.theme
    }
}
