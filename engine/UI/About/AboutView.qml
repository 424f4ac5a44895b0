import QtQuick
import QtQuick.Layouts
import Orvane.Theme

// The About window over AboutViewModel: icon, name, version and build,
// tagline, three tips (one with the user's shortcut) and the four links.
OrvaneThemedWindow {
    id: window
    property QtObject viewModel
    readonly property ThemePalette theme: themePalette
    // The desktop's usual link blue, lighter on dark.
    readonly property color linkColor: theme.dark ? "#4c9cff" : "#0a64d6"

    title: "About Orvane"
    closesOnEscape: true
    width: 320
    // The nominal 380, or more where the desktop's fonts need it.
    height: Math.max(380, content.implicitHeight + 64)

    ColumnLayout {
        id: content
        x: 32
        y: 32
        width: window.width - 64
        spacing: 12

        Image {
            objectName: "appIcon"
            visible: window.viewModel && window.viewModel.iconSource.toString() !== ""
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 80
            Layout.preferredHeight: 80
            sourceSize: Qt.size(160, 160)
            source: window.viewModel ? window.viewModel.iconSource : ""
            smooth: true
        }
        OrvaneText {
            objectName: "appName"
            Layout.alignment: Qt.AlignHCenter
            text: "Orvane"
            font.pixelSize: 17
            font.weight: Font.Bold
        }
        OrvaneText {
            objectName: "versionLine"
            visible: text !== ""
            Layout.alignment: Qt.AlignHCenter
            text: window.viewModel ? window.viewModel.versionLine : ""
            font.pixelSize: 11
            color: window.theme.textSecondary
        }
        OrvaneText {
            objectName: "tagline"
            Layout.fillWidth: true
            text: window.viewModel ? window.viewModel.tagline : ""
            font.pixelSize: 11
            color: window.theme.textSecondary
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            lineHeight: 1.15
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 6
            OrvaneSectionLabel { text: "Tips" }
            OrvaneCard {
                Layout.fillWidth: true
                ColumnLayout {
                    width: parent.width
                    spacing: 8
                    Repeater {
                        model: window.viewModel ? window.viewModel.tips : []
                        delegate: RowLayout {
                            required property var modelData
                            required property int index
                            objectName: "tip" + index
                            Layout.fillWidth: true
                            spacing: 8
                            Item {
                                Layout.alignment: Qt.AlignTop
                                implicitWidth: 16
                                implicitHeight: 13
                                OrvaneIcon {
                                    y: 1
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    width: 12
                                    height: 12
                                    name: modelData.icon
                                    color: window.theme.accent
                                }
                            }
                            OrvaneText {
                                objectName: "tipText"
                                Layout.fillWidth: true
                                textFormat: Text.StyledText
                                wrapMode: Text.WordWrap
                                font.pixelSize: 11
                                color: window.theme.textSecondary
                                text: "<b><font color=\"" + window.theme.textPrimary + "\">" + escaped(modelData.text)
                                      + "</font></b> " + escaped(modelData.detail)
                                function escaped(s) { return s.replace(/&/g, "&amp;").replace(/</g, "&lt;") }
                            }
                        }
                    }
                }
            }
        }

        Row {
            objectName: "links"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 2
            spacing: 12
            Repeater {
                model: window.viewModel ? window.viewModel.links : []
                delegate: Row {
                    required property var modelData
                    required property int index
                    spacing: 12
                    OrvaneText {
                        visible: index > 0
                        text: "\u00b7"
                        font.pixelSize: 11
                        color: window.theme.textTertiary
                    }
                    OrvaneText {
                        objectName: "link_" + modelData.title
                        text: modelData.title
                        font.pixelSize: 11
                        font.weight: Font.Medium
                        color: window.linkColor
                        HandCursor {}
                        OrvaneActivator {
                            Accessible.role: Accessible.Link
                            Accessible.name: modelData.title
                            onClicked: window.viewModel.openLink(modelData.url)
                        }
                    }
                }
            }
        }
    }
}
