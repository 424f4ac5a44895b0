import QtQuick
import Orvane.Floating

// The level meter of the recording pill: bars 2 points wide, 1.5 apart, in a
// frame 20 points high; the heights come from the view model.
PillWaveform {
    property real maxBarHeight: 20
    barWidth: 2
    barSpacing: 1.5
    height: maxBarHeight
    color: Qt.rgba(1.0, 0.35, 0.35, 1)
}
