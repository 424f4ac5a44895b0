import QtQuick
import Orvane.Theme

// Text in the kit's font; textPrimary unless told otherwise.
Text {
    id: control
    // The palette of the window this control is in (a window may force dark).
    readonly property ThemePalette theme: Window.window && Window.window.themePalette
                                          ? Window.window.themePalette : OrvaneTheme.current

    font.family: OrvaneTheme.fontFamily
    font.pixelSize: 13
    color: theme.textPrimary
}
