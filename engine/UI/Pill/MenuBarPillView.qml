import QtQuick
import Orvane.Theme
import Orvane.Floating

// What the pill draws: a capsule with a soft glow inside an 8-point
// transparent margin, and the content of the current state. Gestures go to
// the view model: hover, drag, click, double click.
Item {
    id: root
    required property MenuBarPillViewModel viewModel
    readonly property ThemePalette theme: OrvaneTheme.dark
    readonly property string kitFont: OrvaneTheme.fontFamily
    // Room for the content: the pill less 10 points on each side.
    readonly property real contentRoom: pill.width - 20

    // Never focused, but screen readers hear the state change (a name change
    // of a status item).
    Accessible.role: Accessible.StatusBar
    Accessible.name: viewModel.isRecording ? "Recording"
                   : viewModel.isProcessing ? "Processing"
                   : viewModel.statusMessage !== "" ? viewModel.statusMessage : viewModel.readinessText

    Item {
        id: pill
        objectName: "pill"
        anchors.fill: parent
        anchors.margins: 8

        // The capsule and its soft white glow never change while the content
        // does: drawn once into a layer, then copied on every redraw.
        Item {
            anchors.fill: parent
            anchors.margins: -6
            layer.enabled: true

            Repeater {
                model: [0.14, 0.09, 0.05, 0.03, 0.015]
                Rectangle {
                    required property real modelData
                    required property int index
                    anchors.fill: parent
                    anchors.margins: 5 - index
                    radius: height / 2
                    color: "transparent"
                    border.width: 1
                    border.color: Qt.rgba(1, 1, 1, modelData)
                }
            }
            Rectangle {
                objectName: "pillShape"
                anchors.fill: parent
                anchors.margins: 6
                radius: 14
                color: root.theme.bgCard
                border.width: 0.5
                border.color: Qt.rgba(1, 1, 1, 0.12)
            }
        }

        // Every look but processing. At the stop it stays as it was, hidden,
        // and changes only after processing: the stop builds and tears down
        // nothing, so the main thread is free for the text on its way.
        Loader {
            id: content
            objectName: "pillContent"
            anchors.centerIn: parent
            visible: !root.viewModel.isProcessing
            onLoaded: fadeIn.restart()
            onVisibleChanged: if (visible) fadeIn.restart()
            NumberAnimation { id: fadeIn; target: content.item; property: "opacity"; from: 0; to: 1; duration: 150; easing.type: Easing.InOutQuad }
        }
        Binding {
            target: content
            property: "sourceComponent"
            when: !root.viewModel.isProcessing
            restoreMode: Binding.RestoreNone
            value: root.viewModel.isRecording && root.viewModel.isHovered ? recordingHovered
                 : root.viewModel.isRecording ? recording
                 : root.viewModel.microphoneMissing ? microphoneMissing
                 : root.viewModel.accessibilityMissing ? accessibilityMissing
                 : root.viewModel.statusMessage !== "" ? status
                 : root.viewModel.isHovered ? idleHovered
                 : idle
        }

        // The processing look, built once with the pill and shown in the
        // content's place; hidden, its dots stand still.
        Item {
            id: processingContent
            objectName: "processingContent"
            anchors.centerIn: parent
            implicitWidth: dots.implicitWidth
            implicitHeight: 20
            width: implicitWidth
            height: implicitHeight
            visible: root.viewModel.isProcessing
            onVisibleChanged: if (visible) processingFadeIn.restart()
            PillProcessingIndicator { id: dots; objectName: "processingDots"; anchors.centerIn: parent; theme: root.theme; elapsedMs: root.viewModel.processingMs }
            NumberAnimation { id: processingFadeIn; target: processingContent; property: "opacity"; from: 0; to: 1; duration: 150; easing.type: Easing.InOutQuad }
        }
    }

    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.LeftButton
        onEntered: root.viewModel.hoverEntered()
        onExited: root.viewModel.hoverExited()
        onPressed: (mouse) => root.viewModel.pointerPressed(mapToGlobal(mouse.x, mouse.y))
        onPositionChanged: (mouse) => { if (pressed) root.viewModel.pointerMoved(mapToGlobal(mouse.x, mouse.y)) }
        onReleased: root.viewModel.pointerReleased()
        onClicked: root.viewModel.clicked()
        onDoubleClicked: root.viewModel.doubleClicked()
    }

    Component {
        id: recordingHovered
        Row {
            objectName: "recordingHoveredContent"
            spacing: 4
            Rectangle { width: 6; height: 6; radius: 3; color: Qt.rgba(1.0, 0.231, 0.188, 1); anchors.verticalCenter: parent.verticalCenter }
            OrvaneIcon { name: "mic"; width: 9; height: 9; color: root.theme.textSecondary; anchors.verticalCenter: parent.verticalCenter }
            Text {
                objectName: "microphoneName"
                width: Math.min(implicitWidth, root.contentRoom - 6 - 9 - 8)
                text: root.viewModel.microphoneName
                font.family: root.kitFont; font.pixelSize: 10; font.weight: Font.Medium
                color: root.theme.textPrimary
                elide: Text.ElideRight
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
    Component {
        id: recording
        PillWaveformView {
            objectName: "recordingContent"
            viewModel: root.viewModel
            theme: root.theme
        }
    }
    Component {
        id: microphoneMissing
        Row {
            objectName: "microphoneMissingContent"
            spacing: 4
            OrvaneIcon { name: "mic-slash"; width: 10; height: 10; color: root.theme.warning; anchors.verticalCenter: parent.verticalCenter }
            Text {
                // The pill's width was set for narrower system fonts: shrink rather than spill.
                width: Math.min(implicitWidth, root.contentRoom - 10 - 4)
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 8
                text: qsTr("Mic \u2014 Grant & Restart")
                font.family: root.kitFont; font.pixelSize: 10; font.weight: Font.Medium
                color: root.theme.textPrimary
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
    Component {
        id: accessibilityMissing
        Row {
            objectName: "accessibilityMissingContent"
            spacing: 4
            OrvaneIcon { name: "warning"; width: 10; height: 10; color: root.theme.warning; anchors.verticalCenter: parent.verticalCenter }
            Text {
                width: Math.min(implicitWidth, root.contentRoom - 10 - 4)
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 8
                text: qsTr("Grant Access")
                font.family: root.kitFont; font.pixelSize: 10; font.weight: Font.Medium
                color: root.theme.textPrimary
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
    Component {
        id: status
        Text {
            objectName: "statusContent"
            width: Math.min(implicitWidth, root.contentRoom)
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 8
            text: root.viewModel.statusMessage
            horizontalAlignment: Text.AlignHCenter
            font.family: root.kitFont; font.pixelSize: 10; font.weight: Font.Medium
            color: root.theme.textSecondary
        }
    }
    Component {
        id: idleHovered
        Row {
            objectName: "idleHoveredContent"
            spacing: 4
            OrvaneIcon { name: "mic"; width: 11; height: 11; color: root.theme.success; anchors.verticalCenter: parent.verticalCenter }
            Text {
                objectName: "microphoneName"
                width: Math.min(implicitWidth, root.contentRoom - 11 - 4)
                text: root.viewModel.microphoneName
                font.family: root.kitFont; font.pixelSize: 11; font.weight: Font.Medium
                color: root.theme.textPrimary
                elide: Text.ElideRight
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
    Component {
        id: idle
        Item {
            objectName: "idleContent"
            implicitHeight: 16
            OrvaneIcon { name: "menubar"; width: 16; height: 16; color: root.theme.textPrimary; anchors.centerIn: parent }
        }
    }
}
