import QtQuick
import Orvane.Theme

// Three dots that pulse one after another while a dictation is processed.
Row {
    id: dots
    property ThemePalette theme: OrvaneTheme.dark
    spacing: 4

    Repeater {
        model: 3
        Rectangle {
            required property int index
            width: 5
            height: 5
            radius: 2.5
            color: dots.theme.textPrimary
            scale: 0.5
            // Only while shown; every showing starts again from small.
            SequentialAnimation on scale {
                running: dots.visible
                PropertyAction { value: 0.5 }
                PauseAnimation { duration: index * 200 }
                SequentialAnimation {
                    loops: Animation.Infinite
                    NumberAnimation { from: 0.5; to: 1.0; duration: 600; easing.type: Easing.InOutQuad }
                    NumberAnimation { from: 1.0; to: 0.5; duration: 600; easing.type: Easing.InOutQuad }
                }
            }
        }
    }
}
