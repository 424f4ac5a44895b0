import QtQuick
import QtQuick.Layouts
import Orvane.Theme

// The popover's warnings, each shown while its condition holds: the locked
// keyring, the missing Accessibility and microphone permissions (each with
// its fix), the line telling that no settings program opened, and the
// shortcut's conflict. Hidden whole when none shows, so it adds no spacing.
ColumnLayout {
    id: banners
    property QtObject viewModel
    property ThemePalette theme: OrvaneTheme.current
    readonly property string settingsMissing: viewModel ? viewModel.settingsMissing : ""
    readonly property string conflictMessage: viewModel ? viewModel.conflictMessage : ""

    visible: !!viewModel && (viewModel.keyringLocked || viewModel.accessibilityMissing
                             || viewModel.microphoneMissing || settingsMissing !== "" || conflictMessage !== "")
    spacing: 12

    function faded(c, alpha) { return Qt.rgba(c.r, c.g, c.b, c.a * alpha) }

    // The keyring, Accessibility and microphone banners share this frame.
    component Banner: Rectangle {
        id: banner
        property string iconName
        property string heading
        property string detail
        default property alias buttons: buttonColumn.data

        Layout.fillWidth: true
        implicitHeight: bannerRow.implicitHeight + 20
        radius: 8
        color: banners.faded(banners.theme.warning, 0.12)
        border.width: 1
        border.color: banners.faded(banners.theme.warning, 0.3)

        RowLayout {
            id: bannerRow
            anchors.fill: parent
            anchors.margins: 10
            spacing: 8
            OrvaneIcon {
                name: banner.iconName
                color: banners.theme.warning
                implicitWidth: 12
                implicitHeight: 12
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                OrvaneText {
                    Layout.fillWidth: true
                    text: banner.heading
                    font.pixelSize: 11
                    font.weight: Font.Medium
                    wrapMode: Text.WordWrap
                }
                OrvaneText {
                    Layout.fillWidth: true
                    text: banner.detail
                    font.pixelSize: 10
                    color: banners.theme.textSecondary
                    wrapMode: Text.WordWrap
                }
            }
            ColumnLayout {
                id: buttonColumn
                spacing: 4
            }
        }
    }

    Banner {
        objectName: "keyringBanner"
        visible: banners.viewModel && banners.viewModel.keyringLocked
        iconName: "warning"
        heading: "Keyring locked"
        detail: "Your API key can't be read until the keyring is unlocked"
        OrvaneActionButton {
            objectName: "unlockKeyringButton"
            text: banners.viewModel && banners.viewModel.keyringUnlocking ? "Unlocking..." : "Unlock"
            enabled: !(banners.viewModel && banners.viewModel.keyringUnlocking)
            tint: banners.theme.warning
            onClicked: banners.viewModel.unlockKeyring()
        }
    }

    Banner {
        objectName: "accessibilityBanner"
        visible: banners.viewModel && banners.viewModel.accessibilityMissing
        iconName: "warning"
        heading: "Accessibility permission needed"
        detail: "Your shortcut won't work until access is granted"
        OrvaneActionButton {
            objectName: "fixAccessibilityButton"
            text: "Fix"
            tint: banners.theme.warning
            onClicked: banners.viewModel.fixAccessibility()
        }
    }

    Banner {
        objectName: "microphoneBanner"
        visible: banners.viewModel && banners.viewModel.microphoneMissing
        iconName: "mic-slash"
        heading: "Microphone permission needed"
        detail: "Grant access in Settings, then restart"
        OrvaneActionButton {
            objectName: "openMicrophoneSettingsButton"
            Layout.alignment: Qt.AlignHCenter
            text: "Open Settings"
            tint: banners.theme.warning
            onClicked: banners.viewModel.fixMicrophone()
        }
        OrvaneActionButton {
            objectName: "restartButton"
            Layout.alignment: Qt.AlignHCenter
            text: "Restart"
            tint: banners.theme.textSecondary
            onClicked: banners.viewModel.restart()
        }
    }
    // A banner's settings button found no program to open.
    OrvaneText {
        objectName: "settingsMissingText"
        Layout.fillWidth: true
        visible: text !== ""
        text: banners.settingsMissing
        font.pixelSize: 11
        wrapMode: Text.WordWrap
        color: banners.theme.warning
    }

    Rectangle {
        objectName: "conflictBanner"
        visible: banners.conflictMessage !== ""
        Layout.fillWidth: true
        implicitHeight: conflictColumn.implicitHeight + 20
        radius: 8
        color: banners.faded(banners.theme.warning, 0.1)
        border.width: 1
        border.color: banners.faded(banners.theme.warning, 0.2)
        ColumnLayout {
            id: conflictColumn
            anchors.fill: parent
            anchors.margins: 10
            spacing: 4
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                OrvaneIcon {
                    name: "warning"
                    color: banners.theme.warning
                    implicitWidth: 11
                    implicitHeight: 11
                }
                OrvaneText {
                    objectName: "conflictMessage"
                    Layout.fillWidth: true
                    text: banners.conflictMessage
                    font.pixelSize: 11
                    color: banners.theme.textSecondary
                    wrapMode: Text.WordWrap
                }
            }
            OrvaneActionButton {
                objectName: "fixInSettingsButton"
                text: "Fix in Settings"
                onClicked: banners.viewModel.fixConflictInSettings()
            }
        }
    }
}
