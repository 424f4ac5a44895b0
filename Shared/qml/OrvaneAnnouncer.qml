import QtQuick

// What a screen reader is told while the focus stays where it is. Each say()
// makes one new alert that takes its words as it is made, and drops the last
// one: its name's one change is the one event a telling makes. A screen reader
// keeps what it read of an object, so an alert whose words change later can
// be heard with its old ones, and the same words said twice ("Copied!") would
// be no change at all; an alert that also showed would be told twice. Every
// themed window holds one (OrvaneThemedWindow.announce); OrvaneStatusText
// speaks through it.
Item {
    id: announcer
    width: 0
    height: 0
    property Item voice: null

    function say(words) {
        if (words === "")
            return
        const last = voice
        voice = voiceComponent.createObject(announcer, { words: words })
        if (last)
            last.destroy()
    }

    Component {
        id: voiceComponent
        Item {
            required property string words
            // Never drawn: it only speaks.
            visible: false
            width: 0
            height: 0
            Accessible.role: Accessible.AlertMessage
            Accessible.name: words
        }
    }
}
