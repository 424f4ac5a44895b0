import QtQuick

// The level meter: one capsule per level, oldest on the left; each bar
// springs to its new height.
Row {
    id: meter
    property list<real> heights: []
    property real barWidth: 2
    property real maxBarHeight: 20
    spacing: 1.5
    height: maxBarHeight

    Repeater {
        model: meter.heights.length
        Rectangle {
            required property int index
            objectName: "bar" + index
            width: meter.barWidth
            height: meter.heights[index]
            radius: width / 2
            anchors.verticalCenter: parent.verticalCenter
            color: Qt.rgba(1.0, 0.35, 0.35, 1)
            Behavior on height { SpringAnimation { spring: 4; damping: 0.3; epsilon: 0.25 } }
        }
    }
}
