import QtQuick
import Orvane.Theme

// Copy, Retry or Delete on one history entry, in the panel's recent list and
// in History alike: named with the entry it acts on ("Retry: Transcription
// failed, 2 min ago"), so a screen reader tells the rows' buttons apart.
OrvaneActionButton {
    // One row of the view model's entry list (it carries spokenName).
    property var entry: null
    actsOn: entry && entry.spokenName !== undefined ? entry.spokenName : ""
}
