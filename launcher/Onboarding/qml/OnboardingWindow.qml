import QtQuick
import Orvane.Theme

// The onboarding window: always dark, whatever the desktop prefers.
OrvaneThemedWindow {
    id: window
    required property QtObject container
    forcedAppearance: "dark"
    width: 640
    height: 560

    OnboardingContainerView {
        anchors.fill: parent
        container: window.container
        theme: window.themePalette
    }
}
