import QtQuick
import Orvane.Theme

// One labelled row: the label column, the control across the remaining
// width, and an optional trailing control at the right end. The label names
// the row's kit control for screen readers (their `rowLabel`).
Item {
    id: row
    property string label
    property int labelWidth: 115
    default property alias control: controlSlot.children
    onLabelChanged: labelControls()
    function labelControls() {
        for (let i = 0; i < controlSlot.children.length; ++i) {
            const child = controlSlot.children[i]
            if (child.rowLabel !== undefined)
                child.rowLabel = row.label
        }
    }
    property alias trailing: trailingSlot.children
    readonly property ThemePalette theme: Window.window && Window.window.themePalette
                                          ? Window.window.themePalette : OrvaneTheme.current

    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(labelText.implicitHeight, controlSlot.childrenRect.height, trailingSlot.childrenRect.height)

    OrvaneText {
        id: labelText
        width: row.labelWidth
        anchors.verticalCenter: parent.verticalCenter
        text: row.label
        font.pixelSize: 12
        color: row.theme.textSecondary
        elide: Text.ElideRight
    }
    Item {
        id: controlSlot
        onChildrenChanged: row.labelControls()
        x: row.labelWidth + 12
        width: row.width - x - (trailingSlot.childrenRect.width > 0 ? trailingSlot.childrenRect.width + 12 : 0)
        height: childrenRect.height
        anchors.verticalCenter: parent.verticalCenter
    }
    Item {
        id: trailingSlot
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: childrenRect.width
        height: childrenRect.height
    }
}
