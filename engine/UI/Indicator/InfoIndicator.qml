import QtQuick
import Orvane.Theme

// A warning or a newly connected microphone: the error card's shape with the
// microphone-plus icon in the accent colour.
ErrorIndicator {
    objectName: "infoIndicator"
    iconName: "mic-plus"
    iconColor: theme.accent
}
