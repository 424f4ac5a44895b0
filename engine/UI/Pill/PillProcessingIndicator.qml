import QtQuick
import Orvane.Theme

// Three dots that pulse one after another while a dictation is processed:
// each grows from half size to full over 0.6 s and back (ease in and out),
// the second 0.2 s and the third 0.4 s after the first. Drawn from
// `elapsedMs` (the view model's processing clock) rather than by an
// animation of their own, which would redraw the pill at the display's
// full frame rate.
Row {
    id: dots
    property ThemePalette theme: OrvaneTheme.dark
    property int elapsedMs: 0
    spacing: 4

    function scaleAt(index, ms) {
        const delay = index * 200
        if (ms <= delay)
            return 0.5
        const t = (ms - delay) % 1200
        const x = t < 600 ? t / 600 : (1200 - t) / 600
        const eased = x < 0.5 ? 2 * x * x : 1 - 2 * (1 - x) * (1 - x)
        return 0.5 + 0.5 * eased
    }

    Repeater {
        model: 3
        Rectangle {
            required property int index
            width: 5
            height: 5
            radius: 2.5
            color: dots.theme.textPrimary
            scale: dots.scaleAt(index, dots.elapsedMs)
        }
    }
}
