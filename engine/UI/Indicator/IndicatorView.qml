import QtQuick
import Orvane.Theme
import Orvane.Floating

// The card: a rounded rectangle tinted by the kind of message, the message's
// own view on top, centred in the window's transparent margin.
Item {
    id: root
    required property IndicatorViewModel viewModel
    property bool dark: OrvaneTheme.isDark
    readonly property ThemePalette theme: dark ? OrvaneTheme.dark : OrvaneTheme.light

    // Never focused; screen readers tell the message as an alert.
    Accessible.role: Accessible.AlertMessage
    Accessible.name: viewModel.message

    readonly property color backgroundColor: {
        switch (viewModel.kind) {
        case IndicatorViewModel.RetryableError:
            return dark ? Qt.rgba(0.14, 0.10, 0.06, 1) : Qt.rgba(1.0, 0.96, 0.90, 1)
        case IndicatorViewModel.Info:
            return dark ? Qt.rgba(0.08, 0.12, 0.16, 1) : Qt.rgba(0.92, 0.96, 1.0, 1)
        default:
            return dark ? Qt.rgba(0.16, 0.08, 0.08, 1) : Qt.rgba(1.0, 0.92, 0.92, 1)
        }
    }

    Rectangle {
        id: card
        objectName: "card"
        anchors.centerIn: parent
        width: parent.width - 20
        height: parent.height - 6
        radius: 22
        color: root.backgroundColor
        border.width: 0.5
        border.color: root.theme.border

        Loader {
            anchors.centerIn: parent
            width: card.width
            sourceComponent: root.viewModel.kind === IndicatorViewModel.RetryableError ? retryable
                           : root.viewModel.kind === IndicatorViewModel.Info ? info : error
        }
    }

    Component {
        id: error
        ErrorIndicator { message: root.viewModel.message; theme: root.theme; iconName: "warning"; iconColor: root.theme.error }
    }
    Component {
        id: info
        InfoIndicator { message: root.viewModel.message; theme: root.theme }
    }
    Component {
        id: retryable
        RetryableErrorIndicator { message: root.viewModel.message; theme: root.theme }
    }
}
