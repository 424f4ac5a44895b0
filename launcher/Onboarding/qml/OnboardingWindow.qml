import QtQuick

Window {
    required property QtObject container
    width: 640
    height: 560
    color: "#1c1c1e"
}
