#pragma once
// What borderless floating windows (the pill, the message indicator) need of
// the desktop beyond Qt's window flags: to stay on every virtual desktop, out
// of the taskbar and pager and never take the keyboard focus, and to know
// whether a compositing manager makes their transparent corners see-through,
// and where the pointer is to place them. The two answers come from questions
// asked ahead (askAhead), so a look at them does not wait for the display
// while a recent answer is in.

#include <QPoint>
#include <QtGui/qwindowdefs.h>

#include <optional>

class FloatingWindows {
public:
    virtual ~FloatingWindows() = default;
    // Before every show of a created but unmapped window (the window manager
    // forgets a window's state when it is hidden).
    virtual void prepare(WId window) = 0;
    // Before every show of a window that acts as a menu (the tray's panel): out
    // of the taskbar and pager, yet focusable.
    virtual void prepareMenu(WId window) = 0;
    // A compositing manager runs on the window's screen, as last heard.
    virtual bool compositingActive() = 0;
    // The pointer in the display's pixels, as last heard; none without a display.
    virtual std::optional<QPoint> pointerPosition() = 0;
    // Takes in the answers that have come and asks both questions again,
    // without waiting.
    virtual void askAhead() = 0;
    // Sends what Qt has queued for its windows (a new shape, say) to the
    // display now, without waiting for an answer: with nothing else moving,
    // Qt would hold it until its next event.
    virtual void sendQueued() = 0;

    // X11 (EWMH); not owned when installed with setShared.
    static FloatingWindows& shared();
    static void setShared(FloatingWindows* windows); // nullptr restores the default
};
