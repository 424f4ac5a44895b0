#pragma once
// While it lives, the window that has the keyboard takes the whole keyboard
// (an active grab): a combination another program holds, such as a window
// manager's Alt+Space, then reaches the window instead of firing elsewhere,
// so a shortcut field hears it and can say it is taken. It lets go when
// destroyed, and at once when the window hides or the focus leaves it; the
// owner is then told (queued on `context`), so it ends its capture too.
// Without a window system that grants grabs (offscreen) it holds nothing.

#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <functional>

class QWindow;

class KeyboardGrab {
public:
    KeyboardGrab(QObject* context, std::function<void()> lost);
    ~KeyboardGrab();
    KeyboardGrab(const KeyboardGrab&) = delete;
    KeyboardGrab& operator=(const KeyboardGrab&) = delete;

    bool isHeld() const { return !m_window.isNull(); }

private:
    void letGo();
    void lose();

    QPointer<QWindow> m_window;
    QPointer<QObject> m_context;
    std::function<void()> m_lost;
    QList<QMetaObject::Connection> m_connections;
};
