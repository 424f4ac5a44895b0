import QtQuick
import Orvane.Theme

// One titled card of the settings form; its rows go in `rows`.
Column {
    id: section
    property string title
    default property alias rows: card.children
    readonly property ThemePalette theme: Window.window && Window.window.themePalette
                                          ? Window.window.themePalette : OrvaneTheme.current

    spacing: 6
    width: parent ? parent.width : implicitWidth

    OrvaneText {
        text: section.title
        font.pixelSize: 13
        font.weight: Font.DemiBold
    }
    Rectangle {
        width: section.width
        height: card.implicitHeight + 20
        radius: 10
        readonly property color fill: section.theme.quaternaryFill
        color: Qt.rgba(fill.r, fill.g, fill.b, fill.a * 0.35)
        Column {
            id: card
            x: 10
            y: 10
            width: parent.width - 20
            spacing: 10
        }
    }
}
