import QtQuick
import QtQuick.Layouts
import Orvane.Theme

// The Hold to Talk page: pick the hold key, "Enable", or skip.
ColumnLayout {
    id: root
    required property QtObject page
    required property ThemePalette theme
    spacing: 16

    // While a key is captured a stray Space or Return lands on the field's
    // Cancel, never on "Enable"; the focus goes back to "Enable" afterwards.
    readonly property bool capturing: page.isRecordingKey
    property bool focusLent: false
    onCapturingChanged: {
        if (capturing && enableButton.activeFocus) {
            focusLent = true
            changeKeyButton.forceActiveFocus(Qt.OtherFocusReason)
        } else if (!capturing && focusLent) {
            focusLent = false
            if (changeKeyButton.activeFocus)
                enableButton.forceActiveFocus(Qt.OtherFocusReason)
        }
    }

    OrvaneText {
        text: "Hold to Talk"
        font.pixelSize: 17
        font.weight: Font.DemiBold
        color: root.theme.textPrimary
    }
    OrvaneText {
        Layout.fillWidth: true
        text: "Hold a key to record, release to stop. Great for quick dictation."
        wrapMode: Text.WordWrap
        color: root.theme.textSecondary
    }
    OrvaneText {
        text: "You can change this anytime in Settings."
        font.pixelSize: 10
        color: root.theme.textTertiary
    }

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 14
        OrvaneText {
            Layout.alignment: Qt.AlignHCenter
            text: "Pick your hold-to-talk key:"
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: root.theme.textPrimary
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6
            Rectangle {
                objectName: "holdKeyField"
                readonly property bool capturing: root.page.isRecordingKey
                Layout.fillWidth: true
                implicitHeight: fieldRow.implicitHeight + 20
                radius: 10
                color: capturing ? Qt.rgba(root.theme.accent.r, root.theme.accent.g, root.theme.accent.b, 0.08)
                                 : root.theme.bgCard
                border.width: 1
                border.color: capturing ? Qt.rgba(root.theme.accent.r, root.theme.accent.g, root.theme.accent.b, 0.3)
                                        : root.theme.borderSubtle
                RowLayout {
                    id: fieldRow
                    anchors.fill: parent
                    anchors.leftMargin: 14
                    anchors.rightMargin: 14
                    anchors.topMargin: 10
                    anchors.bottomMargin: 10
                    spacing: 8
                    OrvaneText {
                        objectName: "holdKeyText"
                        text: root.page.isRecordingKey ? "Press a key..." : root.page.keyName
                        font.pixelSize: 14
                        font.weight: root.page.isRecordingKey ? Font.Medium : Font.DemiBold
                        color: root.page.isRecordingKey ? root.theme.accent : root.theme.textPrimary
                    }
                    Item { Layout.fillWidth: true }
                    OrvanePlainButton {
                        id: changeKeyButton
                        objectName: "changeKeyButton"
                        text: root.page.isRecordingKey ? "Cancel" : "Change"
                        pixelSize: 13
                        textColor: root.theme.accent
                        onClicked: root.page.isRecordingKey ? root.page.stopRecordingKey() : root.page.startRecordingKey()
                    }
                }
            }
            OrvaneStatusText {
                objectName: "rejectionText"
                Layout.fillWidth: true
                visible: opacity > 0
                opacity: root.page.showRejection ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
                text: root.page.rejectionText
                wrapMode: Text.WordWrap
                font.pixelSize: 11
                color: root.theme.error
            }
        }
        OrvanePrimaryButton {
            id: enableButton
            objectName: "enableButton"
            // While a key is captured, Return is that key.
            isDefault: !root.page.isRecordingKey
            enterActivates: !root.page.isRecordingKey
            opensFocused: true
            Layout.alignment: Qt.AlignHCenter
            text: "Enable"
            onClicked: root.page.saveAndComplete()
        }
    }
    Item { Layout.fillHeight: true }
    OrvanePlainButton {
        objectName: "skipButton"
        Layout.alignment: Qt.AlignHCenter
        text: "Skip - I'll use the shortcut only"
        onClicked: root.page.skip()
    }
}
