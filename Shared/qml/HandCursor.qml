import QtQuick

// Put inside anything clickable: the pointing hand while the pointer is over
// it; the previous cursor comes back when it leaves.
HoverHandler {
    cursorShape: Qt.PointingHandCursor
}
