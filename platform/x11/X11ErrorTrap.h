#pragma once
// Catches the X errors of one connection while it lives, instead of Xlib's
// default handler ending the process. Xlib's handler is process-wide: traps
// are serialised, and errors of other connections go to the previous handler.

#include <X11/Xlib.h>

#include <mutex>

class X11ErrorTrap {
public:
    enum class Wait {
        // Settles earlier requests first and waits for the server's answer to
        // this trap's own requests before it goes.
        forAnswers,
        // Waits for nothing: catches what is read while it lives (events
        // being drained, say), errors of requests sent earlier included.
        never,
    };
    explicit X11ErrorTrap(Display* display, Wait wait = Wait::forAnswers);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Waits for the server to answer everything sent so far; returns the first
    // error code seen since the trap was set (Success when none).
    int sync();
    // The first error seen so far, without waiting.
    int firstError() const;

private:
    std::unique_lock<std::mutex> m_lock;
    Display* m_display;
    Wait m_wait;
    XErrorHandler m_previous;
};
