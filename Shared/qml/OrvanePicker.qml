import QtQuick
import QtQuick.Templates as T
import Orvane.Theme

// A pop-up list to choose one of several items (a microphone, a model). Its
// rows are named "pickerOption_" + their text for tests. `compact` draws it
// at the small control size. Tab reaches it; Space or Enter opens the list,
// arrows pick, Enter takes, Escape closes the list (only the list: a second
// Escape reaches the window); the accessibility bus reads it
// named by its row's label with the current value ("Model: Whisper Large V3
// Turbo") and can open it and press each option.
T.ComboBox {
    id: control
    property bool compact: false
    // The label of the row it sits in (SettingsRow sets it).
    property string rowLabel: ""
    // The palette of the window this control is in (a window may force dark).
    readonly property ThemePalette theme: Window.window && Window.window.themePalette
                                          ? Window.window.themePalette : OrvaneTheme.current

    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.ComboBox
    Accessible.name: rowLabel !== "" ? rowLabel + ": " + displayText : displayText
    Accessible.onPressAction: if (enabled) popup.open()

    function choose(index) {
        if (index < 0 || index >= count)
            return
        currentIndex = index
        popup.close()
        activated(index)
    }
    Keys.onShortcutOverride: (event) => event.accepted = event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                                                         || (popup.visible && event.key === Qt.Key_Escape)
    Keys.onPressed: (event) => {
        if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && !popup.visible) {
            popup.open()
            event.accepted = true
        } else if (event.key === Qt.Key_Escape && popup.visible) {
            popup.close()
            event.accepted = true
        }
    }
    leftPadding: compact ? 8 : 10
    rightPadding: (compact ? 8 : 10) + indicator.width + 4
    topPadding: compact ? 3 : 6
    bottomPadding: compact ? 3 : 6
    font.family: OrvaneTheme.fontFamily
    font.pixelSize: compact ? 11 : 13
    implicitWidth: Math.max(120, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    contentItem: Text {
        text: control.displayText
        font: control.font
        color: control.theme.textPrimary
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
    indicator: Text {
        x: control.width - width - (control.compact ? 8 : 10)
        y: (control.height - height) / 2
        text: "\u25be"
        font.family: OrvaneTheme.fontFamily
        font.pixelSize: control.font.pixelSize
        color: control.theme.textSecondary
    }
    background: Rectangle {
        radius: 5
        color: control.theme.bgInput
        border.width: 1
        border.color: control.theme.border
    }
    delegate: T.ItemDelegate {
        id: option
        required property int index
        required property var modelData
        readonly property string label: control.textRole ? modelData[control.textRole] : modelData
        objectName: "pickerOption_" + label
        Accessible.role: Accessible.ListItem
        Accessible.name: label
        Accessible.selectable: true
        Accessible.selected: control.currentIndex === index
        Accessible.onPressAction: control.choose(index)
        width: ListView.view ? ListView.view.width : implicitWidth
        leftPadding: 10
        rightPadding: 10
        topPadding: 5
        bottomPadding: 5
        implicitWidth: implicitContentWidth + leftPadding + rightPadding
        implicitHeight: implicitContentHeight + topPadding + bottomPadding
        highlighted: control.highlightedIndex === index
        contentItem: Text {
            text: option.label
            font: control.font
            color: control.currentIndex === option.index ? control.theme.accent : control.theme.textPrimary
            elide: Text.ElideRight
        }
        background: Rectangle {
            radius: 4
            color: option.highlighted ? control.theme.border : "transparent"
        }
        HandCursor {}
    }
    popup: T.Popup {
        // An open list has the keyboard however it was opened (a click, the
        // accessibility bus), so its Escape closes the list before anything
        // of the window. No focus ring: that stays for Tab.
        onAboutToShow: if (!control.activeFocus) control.forceActiveFocus(Qt.PopupFocusReason)
        y: control.height + 2
        width: control.width
        implicitHeight: Math.min(contentItem.implicitHeight + topPadding + bottomPadding, 260)
        padding: 4
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: control.popup.visible ? control.delegateModel : null
            currentIndex: control.highlightedIndex
        }
        background: Rectangle {
            radius: 6
            color: control.theme.bgCard
            border.width: 1
            border.color: control.theme.border
        }
    }
    HandCursor {}
    OrvaneFocusRing { radius: 8 }
}
