#pragma once
// A second program on the test's X display: holds key grabs and owns windows
// with the properties a window manager and applications would set.

#include <QByteArray>
#include <cstdint>
#include <optional>

typedef struct _XDisplay Display;

class X11TestClient {
public:
    // X modifier states (Alt and Super carry the stored 0x80000 and 0x100000 bits).
    static constexpr unsigned int kShift = 1 << 0;
    static constexpr unsigned int kControl = 1 << 2;
    static constexpr unsigned int kAlt = 1 << 3;
    static constexpr unsigned int kSuper = 1 << 6;

    X11TestClient();
    ~X11TestClient();
    X11TestClient(const X11TestClient&) = delete;
    X11TestClient& operator=(const X11TestClient&) = delete;

    bool connected() const { return m_display != nullptr; }

    // True when the server granted the grab on the root window.
    bool grabKey(unsigned long keysym, unsigned int state);
    void ungrabKey(unsigned long keysym, unsigned int state);
    // Key presses its grabs have delivered so far (read from the connection).
    int keyPressesReceived();
    // True when the server gave it the whole keyboard (no other client holds it).
    bool grabKeyboard();
    void ungrabKeyboard();

    // An unmapped window; WM_CLASS is set when `wmClass` is not empty
    // ("instance\0class\0"), _NET_WM_PID when `pid` is given.
    unsigned long createWindow(const QByteArray& wmClass, std::optional<std::int64_t> pid);
    void destroyWindow(unsigned long window);
    // Sets _NET_ACTIVE_WINDOW on the root as a window manager would; 0 = none.
    void setActiveWindow(unsigned long window);
    void removeActiveWindowProperty();

private:
    Display* m_display;
    int m_keyPresses = 0;
};
