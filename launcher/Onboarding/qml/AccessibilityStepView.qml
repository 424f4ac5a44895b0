import QtQuick
import QtQuick.Layouts
import Orvane.Theme

// Shown while the engine cannot watch keys or paste (no XInput2/XTest, or a
// Wayland-only session): says what is missing and how to get it, and still
// waits for the engine's grant in case it comes.
ColumnLayout {
    id: root
    required property QtObject page
    required property ThemePalette theme
    spacing: 20

    OrvaneText {
        objectName: "accessibilityTitle"
        Layout.fillWidth: true
        text: "Orvane needs an X session"
        wrapMode: Text.WordWrap
        font.pixelSize: 17
        font.weight: Font.DemiBold
        color: root.theme.textPrimary
    }
    OrvaneText {
        objectName: "accessibilityMissingText"
        Layout.fillWidth: true
        text: "To hear your shortcut and place text at your cursor, Orvane needs an X session whose server offers the XInput2 and XTest extensions. This page moves on by itself once the voice engine finds them."
        wrapMode: Text.WordWrap
        color: root.theme.textSecondary
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 8
        OrvaneText {
            objectName: "accessibilityFixText"
            Layout.fillWidth: true
            text: "If it stays, log out, pick an **X11** (Xorg) session on the login screen, log in and open Orvane again."
            textFormat: Text.MarkdownText
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            color: root.theme.textSecondary
        }
        OrvaneText {
            Layout.fillWidth: true
            text: "A Wayland-only session is not supported."
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            color: root.theme.textSecondary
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
