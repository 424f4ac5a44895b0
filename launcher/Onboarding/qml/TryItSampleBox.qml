import QtQuick
import QtQuick.Layouts
import Orvane.Theme

// The text the user reads aloud, under "Read this aloud:".
TryItPanel {
    id: box
    required property QtObject page
    required property ThemePalette theme
    objectName: "sampleBox"
    color: theme.bgCard
    border.color: theme.border

    RowLayout {
        spacing: 6
        OrvaneIcon {
            Layout.preferredWidth: 12
            Layout.preferredHeight: 12
            name: "mic-fill"
            color: box.theme.accent
        }
        OrvaneText {
            text: "Read this aloud:"
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: box.theme.accent
        }
    }
    OrvaneText {
        objectName: "sampleText"
        Layout.fillWidth: true
        text: "\u201C" + box.page.sampleText + "\u201D"
        wrapMode: Text.WordWrap
        font.pixelSize: 14
        color: box.theme.textPrimary
    }
}
