#pragma once
// Keeps KeyLabels (what the active keyboard layout prints on each character
// key) in step with the display: read once at start and again after every
// change of layout, group or key mapping (setxkbmap, a layout switch, xmodmap).
// The display is read on a thread of its own, so the main thread only ever
// reads the table.

#include <QByteArray>

#include <memory>

class KeyboardLayoutFollower {
public:
    // `displayName` empty: $DISPLAY. Without a display the table stays unknown
    // and key names keep the US layout's characters.
    explicit KeyboardLayoutFollower(const QByteArray& displayName = {});
    ~KeyboardLayoutFollower();
    KeyboardLayoutFollower(const KeyboardLayoutFollower&) = delete;
    KeyboardLayoutFollower& operator=(const KeyboardLayoutFollower&) = delete;

private:
    struct Thread;
    std::unique_ptr<Thread> m_thread;
};
