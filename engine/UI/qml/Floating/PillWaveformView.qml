import QtQuick
import Orvane.Theme
import Orvane.Floating

// The level meter of the recording pill and its clock: bars 2 points wide, 1.5
// apart, in a frame 20 points high, then the elapsed time 6 points on; the
// heights and the time come from the view model.
PillWaveform {
    required property ThemePalette theme
    maxBarHeight: 20
    barWidth: 2
    barSpacing: 1.5
    color: Qt.rgba(1.0, 0.35, 0.35, 1)
    background: theme.bgCard
    clockColor: theme.textSecondary
    clockGap: 6
    clock: viewModel ? viewModel.formattedTime : ""
    clockFont.family: "DejaVu Sans Mono"
    clockFont.pixelSize: 10
    clockFont.weight: Font.Medium
}
