import QtQuick
import QtQuick.Layouts
import Orvane.Theme

// Waits for the engine to report that it can record.
ColumnLayout {
    id: root
    required property QtObject page
    required property ThemePalette theme
    spacing: 20

    OrvaneText {
        objectName: "micTitle"
        text: "Getting the microphone ready"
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

        // An X11 desktop asks no per-program microphone permission: the page
        // only waits for the engine to start and report.
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8
            OrvaneText {
                objectName: "micNoGrantText"
                Layout.fillWidth: true
                text: "This desktop asks no permission for the microphone: Orvane records from your default input, or the one you choose in Settings."
                wrapMode: Text.WordWrap
                font.pixelSize: 12
                color: root.theme.textSecondary
            }
            OrvaneText {
                Layout.fillWidth: true
                text: "This page moves on by itself once the voice engine has started."
                wrapMode: Text.WordWrap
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
                objectName: "micWaitingText"
                text: "Starting the voice engine..."
                color: root.theme.textSecondary
            }
        }
        OrvaneSecondaryButton {
            objectName: "openMicrophoneSettingsButton"
            opensFocused: true
            fullWidth: true
            text: "Open Sound Settings"
            onClicked: root.page.openMicrophoneSettings()
        }
        OrvaneText {
            objectName: "micSettingsMissingText"
            Layout.fillWidth: true
            visible: text !== ""
            text: root.page.settingsMissing
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 12
            color: root.theme.warning
        }
    }
    // The grant, told before the page moves on.
    OrvaneStatusText {
        objectName: "micResult"
        Layout.fillWidth: true
        text: root.page.resultText
        wrapMode: Text.WordWrap
        font.weight: Font.DemiBold
        color: root.theme.success
    }
    Item { Layout.fillHeight: true }
    OrvanePlainButton {
        objectName: "skipButton"
        Layout.alignment: Qt.AlignHCenter
        text: "Skip for now"
        onClicked: root.page.skip()
    }
}
