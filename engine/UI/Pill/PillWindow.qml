import QtQuick
import Orvane.Theme
import Orvane.Floating

// The pill's window: always dark, transparent around the drawn pill. Flags,
// size and place come from MenuBarPillWindow.
OrvaneThemedWindow {
    id: window
    required property MenuBarPillViewModel viewModel

    forcedAppearance: "dark"
    color: "transparent"
    title: "Orvane Pill"

    MenuBarPillView {
        anchors.fill: parent
        viewModel: window.viewModel
    }
}
