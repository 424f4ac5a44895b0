#include "support/X11Windows.h"

#include "support/WaitScale.h"

#include <QDeadlineTimer>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

X11Windows::X11Windows(const QByteArray& display)
    : m_display(XOpenDisplay(display.constData()))
{
}

X11Windows::~X11Windows()
{
    if (m_display)
        XCloseDisplay(m_display);
}

QString X11Windows::title(unsigned long window)
{
    const Atom netName = XInternAtom(m_display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    QString out;
    if (XGetWindowProperty(m_display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success
        && data) {
        out = QString::fromUtf8(reinterpret_cast<const char*>(data), int(count));
        XFree(data);
        return out;
    }
    char* name = nullptr;
    if (XFetchName(m_display, window, &name) && name) {
        out = QString::fromLocal8Bit(name);
        XFree(name);
    }
    return out;
}

unsigned long X11Windows::find(const QString& wanted)
{
    return findUnder(DefaultRootWindow(m_display), wanted, 2);
}

// A window manager puts each top-level window in a frame of its own: the
// frames' children are looked at too (`depth` levels below `parent`).
unsigned long X11Windows::findUnder(unsigned long parentWindow, const QString& wanted, int depth)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(m_display, parentWindow, &root, &parent, &children, &count))
        return 0;
    unsigned long found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(m_display, children[i], &attributes) && attributes.map_state == IsViewable
            && title(children[i]) == wanted)
            found = children[i];
    }
    for (unsigned int i = 0; i < count && !found && depth > 1; ++i)
        found = findUnder(children[i], wanted, depth - 1);
    if (children)
        XFree(children);
    return found;
}

unsigned long X11Windows::waitFor(const QString& title, int timeoutMs)
{
    QDeadlineTimer deadline(scaledWaitMs(timeoutMs));
    while (!deadline.hasExpired()) {
        if (const unsigned long window = find(title))
            return window;
        QThread::msleep(50);
    }
    return 0;
}

QRect X11Windows::geometry(unsigned long window)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(m_display, window, &attributes))
        return {};
    return QRect(attributes.x, attributes.y, attributes.width, attributes.height);
}

qint64 X11Windows::pid(unsigned long window)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    qint64 out = 0;
    if (XGetWindowProperty(m_display, window, XInternAtom(m_display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                           &type, &format, &count, &after, &data) == Success && data) {
        if (count == 1)
            out = static_cast<qint64>(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
    }
    return out;
}

QImage X11Windows::icon(unsigned long window)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    QImage best;
    if (XGetWindowProperty(m_display, window, XInternAtom(m_display, "_NET_WM_ICON", False), 0, 1 << 22, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success && data) {
        // Pictures one after another: width, height, then ARGB pixels, each a CARDINAL (a long in Xlib).
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        unsigned long at = 0;
        while (at + 2 <= count) {
            const unsigned long w = items[at], h = items[at + 1];
            if (w == 0 || h == 0 || w > 1024 || h > 1024 || at + 2 + w * h > count)
                break;
            if (int(w) > best.width()) {
                QImage image(int(w), int(h), QImage::Format_ARGB32);
                for (unsigned long y = 0; y < h; ++y)
                    for (unsigned long x = 0; x < w; ++x)
                        image.setPixel(int(x), int(y), QRgb(items[at + 2 + y * w + x] & 0xFFFFFFFFul));
                best = image;
            }
            at += 2 + w * h;
        }
        XFree(data);
    }
    return best;
}

void X11Windows::pressKey(unsigned long window, unsigned long keysym)
{
    XSetInputFocus(m_display, window, RevertToParent, CurrentTime);
    XSync(m_display, False);
    QThread::msleep(100);
    const KeyCode code = XKeysymToKeycode(m_display, keysym);
    XTestFakeKeyEvent(m_display, code, True, CurrentTime);
    XTestFakeKeyEvent(m_display, code, False, CurrentTime);
    XSync(m_display, False);
}

void X11Windows::requestClose(unsigned long window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, window, False, NoEventMask, &event);
    XSync(m_display, False);
}
