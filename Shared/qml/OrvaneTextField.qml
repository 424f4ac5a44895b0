import QtQuick
import QtQuick.Templates as T
import Orvane.Theme

// A plain text field: no bezel, the same outline with or without focus; a
// ring in the accent when the keyboard brought focus here. The accessibility
// bus names it by its row's label, else its placeholder, and never reads a
// hidden text (TextFieldAccessible).
T.TextField {
    id: control
    // The label of the row it sits in (SettingsRow sets it).
    property string rowLabel: ""
    // What the accessibility bus reads as its name (the kit's own accessible
    // interface reads it: Qt drops a password field's name).
    readonly property string spokenName: rowLabel !== "" ? rowLabel : placeholderText
    // The palette of the window this control is in (a window may force dark).
    readonly property ThemePalette theme: Window.window && Window.window.themePalette
                                          ? Window.window.themePalette : OrvaneTheme.current

    font.family: OrvaneTheme.fontFamily
    font.pixelSize: 13
    color: theme.textPrimary
    placeholderTextColor: theme.textTertiary
    selectionColor: Qt.rgba(theme.accent.r, theme.accent.g, theme.accent.b, 0.4)
    selectedTextColor: theme.textPrimary
    verticalAlignment: TextInput.AlignVCenter
    padding: 10
    activeFocusOnTab: true
    Accessible.role: Accessible.EditableText
    Accessible.name: spokenName
    Accessible.passwordEdit: echoMode === TextInput.Password
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding, 120)
    implicitHeight: contentHeight + topPadding + bottomPadding

    background: Rectangle {
        radius: 6
        color: control.theme.bgInput
        border.width: 1
        border.color: control.theme.border
    }

    Text {
        visible: !control.length && !control.preeditText
        x: control.leftPadding
        y: control.topPadding
        width: control.width - control.leftPadding - control.rightPadding
        height: control.height - control.topPadding - control.bottomPadding
        text: control.placeholderText
        font: control.font
        color: control.placeholderTextColor
        verticalAlignment: control.verticalAlignment
        elide: Text.ElideRight
    }
    OrvaneFocusRing { radius: 9 }
}
