import QtQuick
import QtQuick.Layouts

// A rounded panel of the Try It page: 16 of padding around a column of content.
Rectangle {
    id: panel
    default property alias content: column.data
    property alias spacing: column.spacing

    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 32
    radius: 10
    border.width: 1

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 16
        spacing: 8
    }
}
