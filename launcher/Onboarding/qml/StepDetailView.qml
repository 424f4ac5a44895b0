import QtQuick
import Orvane.Theme

// The page of the step on screen, 32 points in from every edge. A new page is
// made at each step change.
Item {
    id: root
    required property QtObject container
    required property ThemePalette theme

    Loader {
        id: page
        anchors.fill: parent
        anchors.margins: 32
        sourceComponent: {
            switch (root.container.pageKind) {
            case "welcome": return welcome
            case "microphone": return microphone
            case "accessibility": return accessibility
            case "shortcut": return shortcut
            case "holdToTalk": return holdToTalk
            case "microphoneTest": return microphoneTest
            default: return null
            }
        }
    }
    // A new page for each step, also where the component would stay the same.
    Connections {
        target: root.container
        function onPageChanged() {
            page.active = false
            page.active = true
        }
    }

    Component { id: welcome; WelcomeStepView { page: root.container.page; theme: root.theme } }
    Component { id: microphone; MicrophoneStepView { page: root.container.page; theme: root.theme } }
    Component { id: accessibility; AccessibilityStepView { page: root.container.page; theme: root.theme } }
    Component { id: shortcut; ShortcutStepView { page: root.container.page; theme: root.theme } }
    Component { id: holdToTalk; HoldToTalkStepView { page: root.container.page; theme: root.theme } }
    Component { id: microphoneTest; MicrophoneTestStepView { page: root.container.page; theme: root.theme } }
}
