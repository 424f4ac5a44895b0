import QtQuick
import QtQuick.Templates as T
import Orvane.Theme

// A caption above a group of settings: upper case, accent, tracked.
T.Label {
    id: control
    // The palette of the window this control is in (a window may force dark).
    readonly property ThemePalette theme: Window.window && Window.window.themePalette
                                          ? Window.window.themePalette : OrvaneTheme.current

    font.family: OrvaneTheme.fontFamily
    font.pixelSize: 11
    font.weight: Font.DemiBold
    font.capitalization: Font.AllUppercase
    font.letterSpacing: 0.5
    color: theme.accent
}
