import QtQuick
import Orvane.Theme

// A window in the user's appearance. Every kit control inside reads
// `themePalette`; all themed windows follow OrvaneTheme together, and showing
// one asks the provider again (the stored appearance may have changed).
Window {
    id: window
    // "dark" or "light" forces that look on this window alone; "" follows the app.
    property string forcedAppearance: ""
    readonly property bool dark: forcedAppearance === "dark" ? true
                                 : forcedAppearance === "light" ? false : OrvaneTheme.isDark
    readonly property ThemePalette themePalette: dark ? OrvaneTheme.dark : OrvaneTheme.light

    color: themePalette.windowBackground
    onVisibleChanged: if (visible) Qt.callLater(OrvaneTheme.refresh)
}
