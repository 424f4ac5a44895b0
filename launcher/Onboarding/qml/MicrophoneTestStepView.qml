import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Orvane.Theme

// The Try It page: a sample to read, the user's own shortcut to start and
// stop, then what the engine made of it (or its message).
ColumnLayout {
    id: root
    required property QtObject page
    required property ThemePalette theme
    readonly property string testState: page.testState
    spacing: 20

    // After each result Enter means "Next"; a card waiting for the user's
    // shortcut has the keyboard on its instructions (its one button skips the
    // test, so a stray Enter must not reach it).
    function placeFocus() {
        if (testState === "result") {
            nextButton.forceActiveFocus(Qt.OtherFocusReason)
            return
        }
        subtitle.takeOpeningFocus()
    }
    onTestStateChanged: {
        stateScroller.contentY = 0
        Qt.callLater(placeFocus)
    }

    function tint(c, alpha) { return Qt.rgba(c.r, c.g, c.b, alpha) }

    OrvaneText {
        text: "Try it out"
        font.pixelSize: 17
        font.weight: Font.DemiBold
        color: root.theme.textPrimary
    }
    OrvaneStatusText {
        id: subtitle
        objectName: "subtitle"
        opensFocused: true
        Layout.fillWidth: true
        text: root.page.subtitle
        wrapMode: Text.WordWrap
        color: root.theme.textSecondary
    }

    // The armed shortcut is dead while another program holds it: said in
    // every state, above what scrolls.
    ShortcutConflictNotice {
        theme: root.theme
        message: root.page.conflictMessage
        suggestion: root.page.conflictSuggestion
        onSuggestionClicked: root.page.useSuggestion()
    }

    // The state's view scrolls in the space left, so "Next" and "Skip for
    // now" stay on screen whatever it holds (a long dictation, the warning).
    Flickable {
        id: stateScroller
        objectName: "stateScroller"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredHeight: stateViews.implicitHeight
        Layout.maximumHeight: stateViews.implicitHeight
        contentWidth: width
        contentHeight: stateViews.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        T.ScrollBar.vertical: OrvaneScrollBar {}
        ColumnLayout {
            id: stateViews
            width: stateScroller.width
            spacing: 0

            // ready
            ColumnLayout {
                objectName: "readyView"
                visible: root.testState === "ready"
                Layout.fillWidth: true
                spacing: 16
                RowLayout {
                    spacing: 6
                    OrvaneIcon {
                        objectName: "cardIcon"
                        Layout.preferredWidth: 14
                        Layout.preferredHeight: 14
                        name: root.page.cardIcon
                        color: root.theme.accent
                    }
                    OrvaneText {
                        objectName: "cardTitle"
                        text: root.page.cardTitle
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: root.theme.textPrimary
                    }
                }
                TryItSampleBox { page: root.page; theme: root.theme }
                TryItPanel {
                    objectName: "instructionsPanel"
                    color: root.theme.bgCard
                    border.color: root.tint(root.theme.accent, 0.2)
                    spacing: 12
                    OrvaneText {
                        Layout.alignment: Qt.AlignHCenter
                        text: "Press"
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        color: root.theme.textSecondary
                    }
                    RowLayout {
                        Layout.alignment: Qt.AlignHCenter
                        spacing: 8
                        OrvaneIcon {
                            Layout.preferredWidth: 16
                            Layout.preferredHeight: 16
                            name: "keyboard"
                            color: root.theme.accent
                        }
                        OrvaneText {
                            objectName: "shortcutText"
                            text: root.page.shortcutDisplayString
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                            color: root.theme.textPrimary
                        }
                    }
                    RowLayout {
                        objectName: "holdDivider"
                        visible: root.page.holdToTalkEnabled
                        Layout.fillWidth: true
                        spacing: 8
                        Rectangle { Layout.fillWidth: true; height: 1; color: root.theme.border }
                        OrvaneText { text: "or"; font.pixelSize: 12; color: root.theme.textTertiary }
                        Rectangle { Layout.fillWidth: true; height: 1; color: root.theme.border }
                    }
                    RowLayout {
                        visible: root.page.holdToTalkEnabled
                        Layout.alignment: Qt.AlignHCenter
                        spacing: 8
                        OrvaneIcon {
                            Layout.preferredWidth: 16
                            Layout.preferredHeight: 16
                            name: "hand-tap"
                            color: root.theme.accent
                        }
                        OrvaneText {
                            objectName: "holdText"
                            text: "Hold " + root.page.holdToTalkKeyName
                            font.pixelSize: 15
                            font.weight: Font.DemiBold
                            color: root.theme.textPrimary
                        }
                    }
                    OrvaneText {
                        Layout.fillWidth: true
                        text: "Read the text above, then press again to stop."
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignHCenter
                        font.pixelSize: 12
                        color: root.theme.textTertiary
                    }
                }
            }

            // recording
            ColumnLayout {
                objectName: "recordingView"
                visible: root.testState === "recording"
                Layout.fillWidth: true
                spacing: 16
                TryItSampleBox { page: root.page; theme: root.theme }
                TryItPanel {
                    objectName: "recordingPanel"
                    color: root.theme.bgCard
                    border.color: root.tint(root.theme.error, 0.3)
                    spacing: 12
                    OrvaneIcon {
                        objectName: "recordingIcon"
                        Layout.alignment: Qt.AlignHCenter
                        Layout.preferredWidth: 36
                        Layout.preferredHeight: 36
                        name: "waveform"
                        color: root.theme.error
                    }
                    OrvaneText {
                        objectName: "recordingSeconds"
                        Layout.alignment: Qt.AlignHCenter
                        text: "Recording... " + root.page.recordingSeconds + "s"
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: root.theme.textPrimary
                    }
                    OrvaneText {
                        objectName: "stopHint"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        textFormat: Text.MarkdownText
                        text: root.page.holdToTalkEnabled
                              ? "Press **" + root.page.shortcutDisplayString + "** or release **" + root.page.holdToTalkKeyName + "** to stop"
                              : "Press **" + root.page.shortcutDisplayString + "** to stop"
                        font.pixelSize: 12
                        color: root.theme.textSecondary
                    }
                }
            }

            // processing
            ColumnLayout {
                objectName: "processingView"
                visible: root.testState === "processing"
                Layout.fillWidth: true
                spacing: 20
                TryItSampleBox { page: root.page; theme: root.theme }
                ColumnLayout {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 12
                    OrvaneProgressSpinner {
                        objectName: "processingSpinner"
                        Layout.alignment: Qt.AlignHCenter
                        implicitWidth: 20 * 1.5
                        implicitHeight: 20 * 1.5
                        color: root.theme.accent
                    }
                    OrvaneText {
                        Layout.alignment: Qt.AlignHCenter
                        text: "Formatting..."
                        color: root.theme.textSecondary
                    }
                }
            }

            // result
            ColumnLayout {
                objectName: "resultView"
                visible: root.testState === "result"
                Layout.fillWidth: true
                spacing: 16
                TryItPanel {
                    objectName: "messagePanel"
                    visible: root.page.isEngineMessage
                    color: root.theme.bgCard
                    border.color: root.tint(root.theme.warning, 0.3)
                    spacing: 12
                    OrvaneIcon {
                        objectName: "messageIcon"
                        Layout.alignment: Qt.AlignHCenter
                        Layout.preferredWidth: 28
                        Layout.preferredHeight: 28
                        name: "waveform-slash"
                        color: root.theme.warning
                    }
                    // The engine's failure, told as it arrives like a result is.
                    OrvaneStatusText {
                        objectName: "messageText"
                        Layout.fillWidth: true
                        text: root.page.engineMessage
                        // A message may name a file's path, longer than a line and without blanks.
                        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                        horizontalAlignment: Text.AlignHCenter
                        font.pixelSize: 13
                        color: root.theme.textSecondary
                    }
                    OrvaneSecondaryButton {
                        objectName: "tryAgainButton"
                        Layout.alignment: Qt.AlignHCenter
                        text: "Try Again"
                        onClicked: root.page.tryAgain()
                    }
                }
                TryItPanel {
                    objectName: "rawPanel"
                    visible: !root.page.isEngineMessage && root.page.hasRawTranscription
                    color: root.theme.bgCard
                    border.color: root.theme.borderSubtle
                    OrvaneText {
                        text: "You said:"
                        font.pixelSize: 10
                        color: root.theme.textTertiary
                    }
                    OrvaneText {
                        objectName: "rawText"
                        Layout.fillWidth: true
                        text: "\u201C" + root.page.rawTranscription + "\u201D"
                        wrapMode: Text.WordWrap
                        font.pixelSize: 13
                        color: root.theme.textSecondary
                    }
                }
                TryItPanel {
                    objectName: "formattedPanel"
                    visible: !root.page.isEngineMessage && root.page.hasFormattedResult
                    color: root.tint(root.theme.accent, 0.08)
                    border.color: root.tint(root.theme.accent, 0.2)
                    OrvaneStatusText {
                        objectName: "resultTitle"
                        // Told as the result arrives: the title with the text heard.
                        // The title ends in its own colon ("Orvane formatted it as:").
                        announcement: root.page.resultTitle + " " + root.page.formattedResult
                        text: root.page.resultTitle
                        font.pixelSize: 10
                        color: root.theme.accent
                    }
                    OrvaneText {
                        objectName: "formattedText"
                        Layout.fillWidth: true
                        text: root.page.formattedResult
                        wrapMode: Text.WordWrap
                        font.pixelSize: 13
                        color: root.theme.textPrimary
                    }
                }
                TryItPanel {
                    objectName: "pendingPanel"
                    visible: !root.page.hasFormattedResult
                    color: root.theme.bgCard
                    border.color: root.tint(root.theme.accent, 0.2)
                    RowLayout {
                        Layout.alignment: Qt.AlignHCenter
                        spacing: 8
                        OrvaneProgressSpinner {
                            implicitWidth: 20 * 0.8
                            implicitHeight: 20 * 0.8
                            color: root.theme.accent
                        }
                        OrvaneText {
                            text: "Formatting..."
                            font.pixelSize: 13
                            color: root.theme.textSecondary
                        }
                    }
                }
            }
        }
    }

    OrvanePrimaryButton {
        id: nextButton
        objectName: "nextButton"
        visible: root.testState === "result"
        isDefault: true
        Layout.alignment: Qt.AlignHCenter
        text: "Next"
        onClicked: root.page.next()
    }
    Item { Layout.fillHeight: true }
    OrvanePlainButton {
        id: skipButton
        objectName: "skipButton"
        Layout.alignment: Qt.AlignHCenter
        text: "Skip for now"
        onClicked: root.page.skip()
    }
}
