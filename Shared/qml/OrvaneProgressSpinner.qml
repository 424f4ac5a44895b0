import QtQuick
import Orvane.Theme

// An indeterminate circular progress indicator in `color` (the accent unless told).
Item {
    id: control
    // The palette of the window this control is in (a window may force dark).
    readonly property ThemePalette theme: Window.window && Window.window.themePalette
                                          ? Window.window.themePalette : OrvaneTheme.current
    property color color: theme.accent
    property bool running: visible

    implicitWidth: 20
    implicitHeight: 20

    Canvas {
        id: arc
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const line = Math.max(2, width / 10)
            ctx.lineWidth = line
            ctx.lineCap = "round"
            ctx.strokeStyle = control.color
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, width / 2 - line, 0, Math.PI * 1.5)
            ctx.stroke()
        }
        Connections {
            target: control
            function onColorChanged() { arc.requestPaint() }
        }
        RotationAnimator on rotation {
            from: 0
            to: 360
            duration: 900
            loops: Animation.Infinite
            running: control.running
        }
    }
}
