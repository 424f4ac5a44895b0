#pragma once
// A private connection to the X display, opened on first use and kept.
// Not thread-safe: its owner serialises the calls.

typedef struct _XDisplay Display;

class X11Connection {
public:
    X11Connection() = default;
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    // Null when no display can be reached (tried again at the next call).
    Display* get();

private:
    Display* m_display = nullptr;
};
