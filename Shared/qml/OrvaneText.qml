import QtQuick
import Orvane.Theme

// Text in the kit's font; textPrimary unless told otherwise. Screen readers
// read it as text.
Text {
    id: control
    Accessible.role: Accessible.StaticText
    // An empty text (a row without a label) is nothing to read.
    Accessible.ignored: text === ""
    // Markup and emphasis are for the eye; the reader gets the words.
    readonly property string plainText: textFormat === Text.PlainText ? text : text.replace(/<[^>]*>/g, "").replace(/\*\*/g, "")
    Accessible.name: plainText
    // The palette of the window this control is in (a window may force dark).
    readonly property ThemePalette theme: Window.window && Window.window.themePalette
                                          ? Window.window.themePalette : OrvaneTheme.current

    font.family: OrvaneTheme.fontFamily
    font.pixelSize: 13
    color: theme.textPrimary
}
