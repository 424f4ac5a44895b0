import QtQuick
import Orvane.Theme
import Orvane.Floating

// The level meter of the recording pill and its clock: bars 2 points wide, 1.5
// apart, in a frame 20 points high, then the elapsed time 6 points on; the
// heights and the time come from the view model.
PillWaveform {
    required property ThemePalette theme
    background: theme.bgCard
    clockColor: theme.textSecondary
    clock: viewModel ? viewModel.formattedTime : ""
}
