import QtQuick
import QtQuick.Layouts
import Orvane.Theme

// While the engine checks that it can watch keys and paste, a neutral line;
// once it has refused (no XInput2/XTest, or a Wayland-only session), or has
// not answered within a few seconds: what is missing and how to get it. The
// page still waits for the engine's grant in case it comes.
ColumnLayout {
    id: root
    required property QtObject page
    required property ThemePalette theme
    readonly property bool advising: page.checkState === "failed" || page.checkState === "noAnswer"
    spacing: 20

    // The page's state, where the keyboard rests as it opens: its one button
    // skips, and a stray Enter must not skip the check.
    OrvaneStatusText {
        objectName: "accessibilityTitle"
        opensFocused: true
        Layout.fillWidth: true
        text: root.advising ? "Orvane needs an X session" : "Checking keyboard access"
        wrapMode: Text.WordWrap
        font.pixelSize: 17
        font.weight: Font.DemiBold
        color: root.theme.textPrimary
    }
    OrvaneText {
        objectName: "accessibilityCheckingText"
        visible: !root.advising
        Layout.fillWidth: true
        text: "Checking that Orvane can hear your shortcut and type\u2026"
        wrapMode: Text.WordWrap
        color: root.theme.textSecondary
    }
    OrvaneText {
        objectName: "accessibilityMissingText"
        visible: root.advising
        Layout.fillWidth: true
        text: "To hear your shortcut and place text at your cursor, Orvane needs an X session whose server offers the XInput2 and XTest extensions. This page moves on by itself once the voice engine finds them."
        wrapMode: Text.WordWrap
        color: root.theme.textSecondary
    }
    ColumnLayout {
        objectName: "accessibilityAdvice"
        visible: root.advising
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
    // The grant, told before the page moves on.
    OrvaneStatusText {
        objectName: "accessibilityResult"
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
