import QtQuick
import QtQuick.Layouts
import Orvane.Theme

// The engine's word that another program holds the shortcut, with its free
// alternative one click away. Hidden while there is nothing to say.
ColumnLayout {
    id: notice
    required property ThemePalette theme
    property string message
    property string suggestion
    // The suggestion is the page's main button (else a link under the line).
    property bool suggestionIsDefault: false
    // False while something else takes Enter (the recorder sheet listening).
    property bool defaultEnabled: true
    signal suggestionClicked()

    visible: message !== ""
    Layout.fillWidth: true
    spacing: 4
    OrvaneText {
        objectName: "conflictText"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        text: "\u26a0 " + notice.message
        font.pixelSize: 12
        color: notice.theme.error
    }
    OrvanePlainButton {
        objectName: "conflictSuggestion"
        visible: notice.suggestion !== "" && !notice.suggestionIsDefault
        Layout.alignment: Qt.AlignHCenter
        text: notice.suggestion
        pixelSize: 12
        font.weight: Font.Medium
        textColor: notice.theme.accent
        onClicked: notice.suggestionClicked()
    }
    // Where the page's own choice is the shortcut held elsewhere, the way
    // out is the page's main button: drawn so, and what Enter presses.
    OrvanePrimaryButton {
        objectName: "conflictSuggestion"
        visible: notice.suggestion !== "" && notice.suggestionIsDefault
        isDefault: visible && notice.defaultEnabled
        enterActivates: notice.defaultEnabled
        opensFocused: true
        Layout.alignment: Qt.AlignHCenter
        Layout.topMargin: 8
        text: notice.suggestion
        onClicked: notice.suggestionClicked()
    }
}
