import QtQuick
import Orvane.Theme

// The Settings window over SettingsViewModel: the Appearance, Developer (in
// developer mode), Transcription and Input & Behavior cards in a scroll area,
// then Cancel (Escape) and Save (Return) below it, always in view. Edits stay
// in the view model until Save.
OrvaneThemedWindow {
    id: window
    property QtObject viewModel
    readonly property ThemePalette theme: themePalette
    readonly property int labelWidth: 115

    // The height the screen leaves for the window (the controller sets it; 0: unknown).
    property int availableHeight: 0
    // Fixed width; the height follows the form (rows come and go) up to what
    // the screen has room for, and the form scrolls beyond that.
    readonly property int formHeight: Math.ceil(scroller.contentHeight + footer.implicitHeight)

    title: "Settings"
    width: 420
    minimumWidth: 420
    maximumWidth: 420

    function fitHeight() {
        const wanted = availableHeight > 0 ? Math.min(formHeight, availableHeight) : formHeight
        minimumHeight = 0
        maximumHeight = 16777215
        height = wanted
        minimumHeight = wanted
        maximumHeight = wanted
    }
    onFormHeightChanged: fitHeight()
    onAvailableHeightChanged: fitHeight()
    Component.onCompleted: fitHeight()

    function indexIn(options, value) {
        for (let i = 0; i < options.length; ++i)
            if (options[i].value === value)
                return i
        return -1
    }

    // A shortcut field that listens hears Return first; one it refuses goes
    // nowhere rather than saving the form under the user's hands.
    readonly property bool capturingKeys: viewModel !== null
                                          && (viewModel.hotkeyRecorder.isRecording || viewModel.holdKeyRecorder.isRecording)
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: !window.capturingKeys
        onActivated: window.viewModel.save()
    }
    Shortcut {
        sequence: "Escape"
        onActivated: window.viewModel.cancel()
    }

    OrvaneScrollArea {
        id: scroller
        objectName: "settingsScroller"
        width: window.width
        height: window.height - footer.implicitHeight
        contentHeight: Math.ceil(form.implicitHeight) + 15

        Column {
            id: form
            x: 19
            y: 15
            width: window.width - 38
            spacing: 12

            SettingsSection {
                objectName: "sectionAppearance"
                title: "Appearance"
                SettingsRow {
                    label: "Theme"
                    Row {
                        spacing: 16
                        Repeater {
                            model: [
                                { mode: "dark", label: "Dark", icon: "moon" },
                                { mode: "light", label: "Light", icon: "sun" },
                                { mode: "system", label: "System", icon: "circle-half" }
                            ]
                            delegate: AppearanceButton {
                                required property var modelData
                                objectName: "themeButton_" + modelData.mode
                                mode: modelData.mode
                                label: modelData.label
                                icon: modelData.icon
                                selected: window.viewModel.appearance === modelData.mode
                                onClicked: window.viewModel.chooseAppearance(modelData.mode)
                            }
                        }
                    }
                }
            }

            SettingsSection {
                objectName: "sectionDeveloper"
                visible: window.viewModel.keyAndModeShown
                title: window.viewModel.devMode ? "Developer" : "API Key"
                SettingsRow {
                    label: "Groq API Key"
                    OrvaneTextField {
                        objectName: "apiKeyField"
                        width: parent.width
                        padding: 5
                        font.pixelSize: 12
                        placeholderText: "Paste your API key"
                        echoMode: window.viewModel.showApiKey ? TextInput.Normal : TextInput.Password
                        text: window.viewModel.apiKey
                        onTextEdited: window.viewModel.apiKey = text
                    }
                    trailing: Item {
                        objectName: "apiKeyEye"
                        width: 18
                        height: 18
                        OrvaneIcon {
                            anchors.centerIn: parent
                            width: 14
                            height: 14
                            name: window.viewModel.showApiKey ? "eye-slash" : "eye"
                            color: window.theme.textSecondary
                        }
                        OrvaneActivator {
                            Accessible.name: window.viewModel.showApiKey ? "Hide API key" : "Show API key"
                            onClicked: window.viewModel.toggleShowApiKey()
                        }
                        HandCursor {}
                    }
                }
                // The service's refusal of the key in the field, until it takes a key.
                OrvaneStatusText {
                    objectName: "apiKeyRefused"
                    visible: text !== "" && window.viewModel.apiKeyError === ""
                    x: window.labelWidth + 12
                    width: parent.width - x
                    text: window.viewModel.apiKeyRefusedNotice
                    font.pixelSize: 10
                    color: window.theme.warning
                    wrapMode: Text.WordWrap
                }
                // The keyring's refusal, told as it shows: the window stays open on it.
                OrvaneStatusText {
                    objectName: "apiKeyError"
                    x: window.labelWidth + 12
                    width: parent.width - x
                    text: window.viewModel.apiKeyError
                    font.pixelSize: 10
                    color: window.theme.error
                    wrapMode: Text.WordWrap
                }
                SettingsRow {
                    label: ""
                    OrvaneText {
                        objectName: "keyConsoleLink"
                        text: window.viewModel.keyConsoleText
                        font.pixelSize: 10
                        font.underline: linkHover.hovered
                        color: window.theme.dark ? "#4c9cff" : "#0a64d6"
                        HoverHandler { id: linkHover; cursorShape: Qt.PointingHandCursor }
                        OrvaneActivator {
                            Accessible.role: Accessible.Link
                            Accessible.name: window.viewModel.keyConsoleText
                            onClicked: window.viewModel.openKeyConsole()
                        }
                    }
                }
            }

            SettingsSection {
                objectName: "sectionTranscription"
                title: "Transcription"
                SettingsRow {
                    visible: window.viewModel.keyAndModeShown
                    label: "Mode"
                    OrvanePicker {
                        objectName: "modePicker"
                        compact: true
                        width: parent.width
                        model: window.viewModel.modeOptions
                        textRole: "label"
                        currentIndex: window.indexIn(window.viewModel.modeOptions, window.viewModel.transcriptionMode)
                        onActivated: (index) => window.viewModel.transcriptionMode = window.viewModel.modeOptions[index].value
                    }
                }
                SettingsRow {
                    visible: window.viewModel.keyAndModeShown && window.viewModel.routeText !== ""
                    label: ""
                    OrvaneText {
                        objectName: "routeText"
                        width: parent.width
                        text: window.viewModel.routeText
                        font.pixelSize: 10
                        color: window.theme.textSecondary
                        wrapMode: Text.WordWrap
                    }
                }
                SettingsRow {
                    label: "Model"
                    OrvanePicker {
                        objectName: "modelPicker"
                        compact: true
                        width: parent.width
                        model: window.viewModel.modelOptions
                        textRole: "label"
                        currentIndex: window.indexIn(window.viewModel.modelOptions, window.viewModel.selectedModel)
                        onActivated: (index) => window.viewModel.selectedModel = window.viewModel.modelOptions[index].value
                    }
                }
                SettingsRow {
                    label: "Format with AI"
                    OrvaneToggle {
                        objectName: "formattingToggle"
                        width: parent.width
                        text: "Clean up grammar and filler words"
                        checked: window.viewModel.llmFormattingEnabled
                        onToggled: window.viewModel.llmFormattingEnabled = checked
                    }
                }
                SettingsRow {
                    label: "Local fallback"
                    OrvaneToggle {
                        objectName: "localFallbackToggle"
                        width: parent.width
                        text: "Use on-device model if cloud fails"
                        checked: window.viewModel.localFallbackEnabled
                        onToggled: window.viewModel.localFallbackEnabled = checked
                    }
                }
                SettingsRow {
                    label: "Language"
                    OrvanePicker {
                        objectName: "languagePicker"
                        compact: true
                        width: parent.width
                        model: window.viewModel.languageOptions
                        textRole: "label"
                        currentIndex: window.indexIn(window.viewModel.languageOptions, window.viewModel.selectedLanguage)
                        onActivated: (index) => window.viewModel.selectedLanguage = window.viewModel.languageOptions[index].value
                    }
                }
            }

            SettingsSection {
                objectName: "sectionInput"
                title: "Input & Behavior"
                SettingsRow {
                    label: "Visual feedback"
                    OrvaneToggle {
                        objectName: "visualFeedbackToggle"
                        width: parent.width
                        text: "Show floating pill when idle"
                        checked: window.viewModel.showVisualFeedback
                        onToggled: window.viewModel.showVisualFeedback = checked
                    }
                }
                SettingsRow {
                    label: "Start sound"
                    OrvaneToggle {
                        objectName: "startSoundToggle"
                        width: parent.width
                        text: "Play a sound when recording starts"
                        checked: window.viewModel.chirpSoundEnabled
                        onToggled: window.viewModel.chirpSoundEnabled = checked
                    }
                }
                SettingsRow {
                    label: "Microphone"
                    OrvanePicker {
                        id: micPicker
                        objectName: "microphonePicker"
                        compact: true
                        width: parent.width
                        model: window.viewModel.audioDevices
                        textRole: "label"
                        currentIndex: window.indexIn(window.viewModel.audioDevices, window.viewModel.selectedAudioDevice)
                        onActivated: (index) => window.viewModel.selectedAudioDevice = window.viewModel.audioDevices[index].value
                        Rectangle {
                            objectName: "micWarningOutline"
                            anchors.fill: parent
                            radius: 5
                            color: "transparent"
                            border.width: window.viewModel.showMicWarning ? 1.5 : 0
                            border.color: window.theme.error
                        }
                    }
                }
                SettingsRow {
                    visible: window.viewModel.showMicWarning
                    label: ""
                    OrvaneStatusText {
                        objectName: "micWarning"
                        text: "\u26a0 Mic error - try a different device"
                        font.pixelSize: 10
                        color: window.theme.error
                    }
                }
                SettingsRow {
                    label: "Hotkey"
                    ShortcutRecorderField {
                        id: hotkeyField
                        objectName: "hotkeyRecorder"
                        onNoticeShown: scroller.revealWhenLaidOut(hotkeyField)
                        width: parent.width
                        recorder: window.viewModel.hotkeyRecorder
                        capturingText: "Press new shortcut..."
                    }
                }
                SettingsRow {
                    label: "Hold to talk"
                    OrvaneToggle {
                        objectName: "holdToTalkToggle"
                        width: parent.width
                        text: "Hold a key to record, release to stop"
                        checked: window.viewModel.holdToTalk
                        onToggled: window.viewModel.holdToTalk = checked
                    }
                }
                SettingsRow {
                    objectName: "holdKeyRow"
                    visible: window.viewModel.holdToTalk
                    label: "Hold key"
                    Loader {
                        width: parent.width
                        active: window.viewModel.holdToTalk
                        sourceComponent: ShortcutRecorderField {
                            id: holdKeyField
                            objectName: "holdKeyRecorder"
                            onNoticeShown: scroller.revealWhenLaidOut(holdKeyField)
                            rowLabel: "Hold key"
                            width: parent ? parent.width : implicitWidth
                            recorder: window.viewModel.holdKeyRecorder
                            capturingText: "Press a key..."
                        }
                    }
                }
                SettingsRow {
                    label: "Audio retention"
                    OrvanePicker {
                        objectName: "retentionPicker"
                        compact: true
                        width: parent.width
                        model: window.viewModel.retentionOptions
                        textRole: "label"
                        currentIndex: window.indexIn(window.viewModel.retentionOptions, window.viewModel.audioRetentionDays)
                        onActivated: (index) => window.viewModel.audioRetentionDays = window.viewModel.retentionOptions[index].value
                    }
                }
            }
        }
    }

    Column {
        id: footer
        x: 19
        y: window.height - implicitHeight
        width: window.width - 38
        topPadding: 12
        bottomPadding: 19
        spacing: 12
        OrvaneDivider { width: footer.width }
        Row {
            anchors.right: parent.right
            spacing: 4
            OrvaneGhostButton {
                objectName: "cancelButton"
                text: "Cancel"
                onClicked: window.viewModel.cancel()
            }
            OrvaneGhostButton {
                objectName: "saveButton"
                text: "Save"
                // The form opens on its main action (Return saves as before),
                // unless it was opened to change the shortcut.
                opensFocused: !window.viewModel.opensOnShortcut
                // A field that listens hears Return; focused Save must not save under it.
                enterActivates: !window.capturingKeys
                onClicked: window.viewModel.save()
            }
        }
    }
    onVisibleChanged: {
        if (visible && viewModel) {
            viewModel.appeared()
            if (viewModel.opensOnShortcut)
                Qt.callLater(focusShortcut)
        }
    }
    // Opened (or raised) to change the shortcut: its field has the keyboard, in view.
    function focusShortcut() {
        hotkeyField.focusField()
        scroller.reveal(hotkeyField)
    }
    Connections {
        target: window.viewModel
        function onShortcutFocusRequested() { Qt.callLater(window.focusShortcut) }
    }
}
