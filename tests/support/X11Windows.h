#pragma once
// Another program's windows on a test X display, as a user sees them: found
// by title, answered with a key, closed with the window's close button.

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QString>

typedef struct _XDisplay Display;

class X11Windows {
public:
    explicit X11Windows(const QByteArray& display);
    ~X11Windows();
    X11Windows(const X11Windows&) = delete;
    X11Windows& operator=(const X11Windows&) = delete;

    bool isOpen() const { return m_display != nullptr; }
    // A mapped top-level window with this title (in its frame, under a window manager); 0 when none.
    unsigned long find(const QString& title);
    // Waits (in real time) for it to appear.
    unsigned long waitFor(const QString& title, int timeoutMs = 15000);
    QRect geometry(unsigned long window);
    qint64 pid(unsigned long window); // _NET_WM_PID, 0 when unknown
    // The largest picture in the window's _NET_WM_ICON; null when it has none.
    QImage icon(unsigned long window);
    // Gives the window the keyboard and taps the key (an X keysym, e.g. XK_Return).
    void pressKey(unsigned long window, unsigned long keysym);
    // What the title bar's close button sends.
    void requestClose(unsigned long window);

private:
    QString title(unsigned long window);
    unsigned long findUnder(unsigned long parent, const QString& title, int depth);
    Display* m_display = nullptr;
};
