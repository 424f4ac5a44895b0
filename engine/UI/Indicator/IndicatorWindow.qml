import QtQuick
import Orvane.Theme
import Orvane.Floating

// The message window: transparent around its card, in the application's
// appearance. Flags, size and place come from FloatingIndicatorWindow.
OrvaneThemedWindow {
    id: window
    required property IndicatorViewModel viewModel

    color: "transparent"
    title: "Orvane Message"

    IndicatorView {
        anchors.fill: parent
        viewModel: window.viewModel
        dark: window.dark
    }
}
