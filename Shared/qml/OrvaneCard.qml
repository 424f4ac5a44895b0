import QtQuick
import QtQuick.Templates as T
import Orvane.Theme

// A padded container with a faint fill and a subtle outline.
T.Pane {
    id: control
    // The palette of the window this control is in (a window may force dark).
    readonly property ThemePalette theme: Window.window && Window.window.themePalette
                                          ? Window.window.themePalette : OrvaneTheme.current

    padding: 16
    implicitWidth: contentWidth + leftPadding + rightPadding
    implicitHeight: contentHeight + topPadding + bottomPadding

    background: Rectangle {
        radius: 10
        readonly property color fill: control.theme.quaternaryFill
        color: Qt.rgba(fill.r, fill.g, fill.b, fill.a * 0.35)
        border.width: 1
        border.color: control.theme.borderSubtle
    }
}
