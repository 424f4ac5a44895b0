import QtQuick
import Orvane.Theme

// A shortcut field over a recorder view model: its value and how to change it
// (with the mouse or, focused, with Space), or the capture prompt while it listens; a rejection line when the
// recorder has one; then one entry per clash with its "Try … instead" button.
Column {
    id: field
    property QtObject recorder
    property string capturingText
    // The label of the row it sits in (SettingsRow sets it).
    property string rowLabel: ""
    readonly property ThemePalette theme: Window.window && Window.window.themePalette
                                          ? Window.window.themePalette : OrvaneTheme.current
    readonly property bool recording: recorder ? recorder.isRecording : false
    readonly property string hint: "Click or press Space to change"
    // A clash or a refusal is listed under the field.
    readonly property bool hasNotice: recorder !== null && (recorder.showRejection === true
                                                            || (recorder.conflicts && recorder.conflicts.length > 0))
    // A capture (or a suggestion taken) ended with something to read under the
    // field: the window shows it whole.
    signal noticeShown()
    function tellNotice() { if (hasNotice) noticeShown() }
    onRecordingChanged: if (!recording) Qt.callLater(tellNotice)
    onHasNoticeChanged: if (hasNotice && Window.window && Window.window.visible) Qt.callLater(tellNotice)
    // The field's own button, for a window that opens on it.
    function focusField() { fieldButton.forceActiveFocus(Qt.OtherFocusReason) }

    spacing: 4

    Rectangle {
        id: box
        objectName: field.objectName + "Box"
        width: content.width + 16
        height: content.height + 8
        radius: 4
        color: field.recording ? Qt.rgba(field.theme.accent.r, field.theme.accent.g, field.theme.accent.b, 0.08)
                               : hover.hovered ? field.theme.border : field.theme.borderSubtle
        border.width: 0.5
        border.color: field.theme.border

        // The hint goes under the value when both do not fit on one line.
        Flow {
            id: content
            x: 8
            y: 4
            width: Math.min(valueText.implicitWidth + (hintText.visible ? spacing + hintText.implicitWidth : 0),
                            Math.max(valueText.implicitWidth, field.width - 16))
            spacing: 6
            OrvaneText {
                id: valueText
                objectName: field.objectName + "Value"
                height: Math.max(implicitHeight, hintText.visible ? hintText.implicitHeight : 0)
                verticalAlignment: Text.AlignVCenter
                text: field.recording ? field.capturingText : (field.recorder ? field.recorder.displayText : "")
                font.pixelSize: 11
                font.weight: Font.Medium
                color: field.recording ? field.theme.accent
                                       : hover.hovered ? field.theme.textPrimary : field.theme.textSecondary
            }
            OrvaneText {
                id: hintText
                objectName: field.objectName + "Hint"
                visible: !field.recording
                height: Math.max(implicitHeight, valueText.implicitHeight)
                verticalAlignment: Text.AlignVCenter
                text: field.hint
                font.pixelSize: 10
                color: field.theme.textTertiary
            }
        }
        HoverHandler { id: hover }
        OrvaneActivator {
            id: fieldButton
            objectName: field.objectName + "Button"
            focusRadius: 6
            enterActivates: !field.recording
            Accessible.name: (field.rowLabel !== "" ? field.rowLabel + ": " : "")
                             + (field.recording ? field.capturingText : (field.recorder ? field.recorder.displayText : ""))
            Accessible.description: field.recording ? "" : field.hint
            onClicked: if (field.recorder) field.recorder.click()
        }
        HandCursor {}
    }
    // Told to a screen reader as it shows.
    OrvaneStatusText {
        objectName: field.objectName + "Rejection"
        readonly property bool wanted: field.recorder && field.recorder.showRejection === true
        visible: opacity > 0
        opacity: wanted ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 200; easing.type: Easing.InOutQuad } }
        width: field.parent ? field.parent.width : implicitWidth
        text: field.recorder && field.recorder.rejectionMessage !== undefined ? field.recorder.rejectionMessage : ""
        font.pixelSize: 10
        color: field.theme.error
        wrapMode: Text.WordWrap
    }
    Repeater {
        model: field.recorder ? field.recorder.conflicts : []
        delegate: Column {
            required property var modelData
            required property int index
            width: field.width
            spacing: 3
            // A long clash ("… uses Ctrl+Alt+Space — this shortcut won't work") wraps inside the form.
            OrvaneStatusText {
                objectName: field.objectName + "Conflict" + index
                width: parent.width
                wrapMode: Text.WordWrap
                text: modelData.message
                font.pixelSize: 10
                color: modelData.blocked ? field.theme.error : field.theme.warning
            }
            OrvanePlainButton {
                objectName: field.objectName + "Suggestion" + index
                visible: modelData.suggestion !== ""
                text: modelData.suggestion
                pixelSize: 10
                font.weight: Font.Medium
                textColor: field.theme.accent
                // This button goes with the clash it answers: the keyboard
                // stays on the field that now shows the shortcut taken.
                onClicked: {
                    fieldButton.forceActiveFocus(Qt.OtherFocusReason)
                    field.recorder.applySuggestion(index)
                }
            }
        }
    }
    Component.onCompleted: if (recorder && recorder.appeared) recorder.appeared()
    Component.onDestruction: if (recorder) recorder.disappeared()
}
