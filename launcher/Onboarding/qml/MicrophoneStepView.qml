import QtQuick
import QtQuick.Layouts
import Orvane.Theme

// Waits for the engine's microphone grant; the engine asks for it.
ColumnLayout {
    id: root
    required property QtObject page
    required property ThemePalette theme
    spacing: 20

    OrvaneText {
        text: "Grant permission to record"
        font.pixelSize: 17
        font.weight: Font.DemiBold
        color: root.theme.textPrimary
    }
    OrvaneText {
        Layout.fillWidth: true
        text: "Orvane needs microphone access to hear and transcribe your voice."
        wrapMode: Text.WordWrap
        color: root.theme.textSecondary
    }
    ColumnLayout {
        objectName: "micWaitingBlock"
        visible: !root.page.micGranted
        Layout.fillWidth: true
        Layout.fillHeight: true
        spacing: 20

        ColumnLayout {
            spacing: 8
            OrvaneText {
                text: "A system dialog should appear asking for microphone access."
                font.pixelSize: 12
                color: root.theme.textSecondary
            }
            OrvaneText {
                text: "Click **Allow** to continue."
                textFormat: Text.MarkdownText
                font.pixelSize: 12
                color: root.theme.textSecondary
            }
        }
        Item { Layout.fillHeight: true }
        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 12
            OrvaneProgressSpinner {
                objectName: "micSpinner"
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 20 * 1.5
                implicitHeight: 20 * 1.5
                color: root.theme.accent
            }
            OrvaneText {
                text: "Waiting for microphone access..."
                color: root.theme.textSecondary
            }
        }
        OrvaneSecondaryButton {
            objectName: "openMicrophoneSettingsButton"
            fullWidth: true
            text: "Open Microphone Settings"
            onClicked: root.page.openMicrophoneSettings()
        }
    }
    Item { Layout.fillHeight: true }
    OrvanePlainButton {
        objectName: "skipButton"
        Layout.alignment: Qt.AlignHCenter
        text: "Skip for now"
        onClicked: root.page.skip()
    }
}
