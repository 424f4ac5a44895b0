#pragma once
// A small focused X window that behaves like an application receiving a
// paste: on its paste chord it asks the clipboard's owner for the text and
// keeps what it received. Ctrl+V pastes; as a terminal (WM_CLASS
// "gnome-terminal") only Ctrl+Shift+V does and Ctrl+V types the control
// character, as terminals do; as xterm (WM_CLASS "XTerm") only Shift+Insert
// pastes, and what it pastes is the PRIMARY selection.
// A chord with other modifiers held (Alt, Super) pastes nothing. Events are
// read on a thread of its own, so the test's main loop may serve the clipboard.

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

typedef struct _XDisplay Display;

class XPasteWindow {
public:
    struct PasteKey {
        unsigned state = 0; // X modifier state of the "v" (or Insert) press
        bool pasted = false;
    };

    enum class Kind { application, terminal, xterm };

    // What a program tells the window manager about its window before mapping
    // it: _NET_WM_PID (this process's) and a window type
    // ("_NET_WM_WINDOW_TYPE_..."; empty: none).
    struct Identity {
        bool pid = false;
        QByteArray windowType;
    };

    explicit XPasteWindow(const QByteArray& display, Kind kind = Kind::application)
        : XPasteWindow(display, kind, Identity{})
    {
    }
    XPasteWindow(const QByteArray& display, Kind kind, const Identity& identity);
    XPasteWindow(const QByteArray& display, bool terminal)
        : XPasteWindow(display, terminal ? Kind::terminal : Kind::application)
    {
    }
    ~XPasteWindow();
    XPasteWindow(const XPasteWindow&) = delete;
    XPasteWindow& operator=(const XPasteWindow&) = delete;

    bool isReady() const { return m_ready; }
    unsigned long window() const { return m_window; }
    // Takes the keyboard focus (there is no window manager to give it).
    void focus();
    // Gives the focus to a child window without WM_CLASS, as toolkits do; keys still reach this window.
    void focusChild();

    QString text() const;
    std::vector<PasteKey> pasteKeys() const;
    // Every key and focus event the window got, oldest first, one line each:
    // "press|release <keycode> <keysym name> state 0x<mask> window <id> time <ms>",
    // "focus-in|focus-out mode <n> detail <n>", and the clipboard owner's answers,
    // "selection-notify property <atom, 0: refused> time <ms>". Tells where a lost paste went.
    std::vector<QString> inputEvents() const;
    // Waits (real time) until the received text equals `expected`.
    bool waitForText(const QString& expected, int timeoutMs = 5000) const;
    // Steady-clock nanoseconds when text last arrived and when the "v" key was
    // last let go (0: never), for timing a paste from outside.
    std::int64_t textArrivedNs() const { return m_textArrivedNs; }
    std::int64_t pasteKeyReleasedNs() const { return m_pasteKeyReleasedNs; }
    // Every key press the window got, oldest first: steady-clock nanoseconds
    // as it was read and its keycode (the first key of a paste, timed from outside).
    struct KeyPressStamp {
        std::int64_t ns = 0;
        unsigned keycode = 0;
    };
    std::vector<KeyPressStamp> keyPresses() const;

private:
    void run();

    Display* m_display = nullptr;
    unsigned long m_window = 0;
    Kind m_kind = Kind::application;
    bool m_ready = false;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_childWanted{false};
    std::atomic<bool> m_childFocused{false};
    std::atomic<std::int64_t> m_textArrivedNs{0};
    std::atomic<std::int64_t> m_pasteKeyReleasedNs{0};
    mutable QMutex m_mutex;
    QString m_text;
    std::vector<PasteKey> m_keys;
    std::vector<QString> m_inputEvents;
    std::vector<KeyPressStamp> m_keyPresses;
    std::thread m_thread;
};
