import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Orvane.Theme

// The sheet over the window while the Shortcut page listens for a combination.
// Keys are heard by the page's monitor; Escape reaches Cancel through it too.
T.Dialog {
    id: sheet
    // A dialog's title names it for a screen reader (the sheet draws its own heading).
    title: "Press your shortcut"
    required property QtObject page
    required property ThemePalette theme

    parent: T.Overlay.overlay
    visible: page.isRecording
    modal: true
    // The keyboard is the sheet's while it listens: a key the recorder lets
    // through must not press a button of the page behind.
    focus: true
    closePolicy: T.Popup.NoAutoClose
    width: 400
    height: 250
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    // 40 at the sides like the other sheets; the fonts need more of the 250 in height, so less above and below.
    leftPadding: 40
    rightPadding: 40
    topPadding: 16
    bottomPadding: 16

    T.Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.35) }
    background: Rectangle {
        objectName: "recorderSheet"
        radius: 10
        color: sheet.theme.windowBackground
        border.width: 1
        border.color: sheet.theme.border
    }
    contentItem: ColumnLayout {
        spacing: 20
        OrvaneText {
            Layout.alignment: Qt.AlignHCenter
            text: "Press your shortcut"
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: sheet.theme.textPrimary
        }
        OrvaneText {
            Layout.alignment: Qt.AlignHCenter
            text: "Include at least one modifier (Alt, Super, Ctrl, or Shift)"
            font.pixelSize: 10
            color: sheet.theme.textSecondary
        }
        OrvaneText {
            objectName: "listeningText"
            Layout.alignment: Qt.AlignHCenter
            Layout.margins: 8
            text: "Listening..."
            font.pixelSize: 22
            color: sheet.theme.accent
        }
        OrvaneText {
            Layout.fillWidth: true
            text: "Shortcuts another program uses, like Super+Space, won't work here. Try Ctrl+Alt+Space or another combo."
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 10
            color: sheet.theme.warning
        }
        OrvaneSecondaryButton {
            objectName: "cancelRecordingButton"
            Layout.alignment: Qt.AlignHCenter
            text: "Cancel"
            onClicked: sheet.page.cancelRecording()
        }
    }
}
