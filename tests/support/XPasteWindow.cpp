#include "support/XPasteWindow.h"

#include "support/WaitScale.h"

#include <QDeadlineTimer>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <chrono>

#include <poll.h>
#include <unistd.h>

namespace {
constexpr unsigned kChordMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

XPasteWindow::XPasteWindow(const QByteArray& display, Kind kind, const Identity& identity)
    : m_display(XOpenDisplay(display.isEmpty() ? nullptr : display.constData()))
    , m_kind(kind)
{
    if (!m_display)
        return;
    const int screen = DefaultScreen(m_display);
    m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 10, 10, 300, 100, 0, 0,
                                   WhitePixel(m_display, screen));
    XClassHint hint;
    QByteArray instance = kind == Kind::xterm ? "xterm" : kind == Kind::terminal ? "gnome-terminal-server" : "orvane-paste-target";
    QByteArray windowClass = kind == Kind::xterm ? "XTerm" : kind == Kind::terminal ? "Gnome-terminal" : "OrvanePasteTarget";
    hint.res_name = instance.data();
    hint.res_class = windowClass.data();
    XSetClassHint(m_display, m_window, &hint);
    if (identity.pid) {
        const unsigned long pid = unsigned(::getpid());
        XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    }
    if (!identity.windowType.isEmpty()) {
        const Atom type = XInternAtom(m_display, identity.windowType.constData(), False);
        XChangeProperty(m_display, m_window, XInternAtom(m_display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&type), 1);
    }
    XSelectInput(m_display, m_window, KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask | PropertyChangeMask);
    XMapWindow(m_display, m_window);
    QDeadlineTimer deadline(scaledWaitMs(5000));
    while (!deadline.hasExpired()) {
        XEvent event;
        if (XCheckTypedWindowEvent(m_display, m_window, MapNotify, &event)) {
            m_ready = true;
            break;
        }
        QThread::msleep(5);
    }
    focus();
    m_thread = std::thread([this] { run(); });
}

XPasteWindow::~XPasteWindow()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_display)
        XCloseDisplay(m_display);
}

void XPasteWindow::focus()
{
    // Xlib's connection is not shared between threads here: the reader pauses.
    Display* d = XOpenDisplay(DisplayString(m_display));
    if (!d)
        return;
    XSetInputFocus(d, m_window, RevertToParent, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
}

void XPasteWindow::focusChild()
{
    // Made on the reader's own connection (and thread), which selects its keys:
    // keys do not travel above the focused window.
    m_childWanted = true;
    QDeadlineTimer deadline(scaledWaitMs(5000));
    while (!m_childFocused && !deadline.hasExpired())
        QThread::msleep(5);
}

QString XPasteWindow::text() const
{
    QMutexLocker lock(&m_mutex);
    return m_text;
}

std::vector<XPasteWindow::PasteKey> XPasteWindow::pasteKeys() const
{
    QMutexLocker lock(&m_mutex);
    return m_keys;
}

std::vector<XPasteWindow::KeyPressStamp> XPasteWindow::keyPresses() const
{
    QMutexLocker lock(&m_mutex);
    return m_keyPresses;
}

std::vector<QString> XPasteWindow::inputEvents() const
{
    QMutexLocker lock(&m_mutex);
    return m_inputEvents;
}

bool XPasteWindow::waitForText(const QString& expected, int timeoutMs) const
{
    QDeadlineTimer deadline(scaledWaitMs(timeoutMs));
    while (text() != expected) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}

void XPasteWindow::run()
{
    const Atom clipboard = XInternAtom(m_display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
    const Atom target = XInternAtom(m_display, "ORVANE_PASTED", False);
    pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
    while (!m_stop) {
        if (m_childWanted.exchange(false)) {
            const Window child = XCreateSimpleWindow(m_display, m_window, 0, 0, 50, 50, 0, 0, 0);
            XSelectInput(m_display, child, KeyPressMask | KeyReleaseMask);
            XMapWindow(m_display, child);
            XSync(m_display, False);
            QThread::msleep(50);
            XSetInputFocus(m_display, child, RevertToParent, CurrentTime);
            XSync(m_display, False);
            m_childFocused = true;
        }
        if (!XPending(m_display)) {
            poll(&fd, 1, 20);
            continue;
        }
        XEvent event;
        XNextEvent(m_display, &event);
        const KeySym keysym = event.type == KeyPress || event.type == KeyRelease ? XLookupKeysym(&event.xkey, 0) : 0;
        if (event.type == KeyPress || event.type == KeyRelease) {
            const std::int64_t arrivedNs = nowNs();
            const char* name = keysym ? XKeysymToString(keysym) : nullptr;
            QMutexLocker lock(&m_mutex);
            if (event.type == KeyPress)
                m_keyPresses.push_back({arrivedNs, event.xkey.keycode});
            m_inputEvents.push_back(QStringLiteral("%1 %2 %3 state 0x%4 window %5 time %6")
                                        .arg(event.type == KeyPress ? QStringLiteral("press") : QStringLiteral("release"))
                                        .arg(event.xkey.keycode)
                                        .arg(name ? QString::fromLatin1(name) : QStringLiteral("NoSymbol"))
                                        .arg(event.xkey.state, 0, 16)
                                        .arg(event.xkey.window)
                                        .arg(event.xkey.time));
        } else if (event.type == FocusIn || event.type == FocusOut) {
            QMutexLocker lock(&m_mutex);
            m_inputEvents.push_back(QStringLiteral("%1 mode %2 detail %3")
                                        .arg(event.type == FocusIn ? QStringLiteral("focus-in") : QStringLiteral("focus-out"))
                                        .arg(event.xfocus.mode)
                                        .arg(event.xfocus.detail));
        }
        const unsigned chord = event.type == KeyPress ? event.xkey.state & kChordMask : 0;
        if (event.type == KeyPress && keysym == XK_Insert && (chord & ShiftMask)) {
            // xterm's Shift+Insert: the PRIMARY selection, never the clipboard.
            const bool paste = m_kind == Kind::xterm && chord == ShiftMask;
            {
                QMutexLocker lock(&m_mutex);
                m_keys.push_back({event.xkey.state, paste});
            }
            if (paste)
                XConvertSelection(m_display, XA_PRIMARY, utf8, target, m_window, event.xkey.time);
            XFlush(m_display);
        } else if (event.type == KeyPress && keysym == XK_v && (event.xkey.state & ControlMask)) {
            const bool paste = (m_kind == Kind::application && chord == ControlMask)
                || (m_kind == Kind::terminal && chord == (ControlMask | ShiftMask));
            {
                QMutexLocker lock(&m_mutex);
                m_keys.push_back({event.xkey.state, paste});
                if (!paste && m_kind != Kind::application && chord == ControlMask)
                    m_text += QChar(0x16); // what a terminal types for Ctrl+V
            }
            if (paste)
                XConvertSelection(m_display, clipboard, utf8, target, m_window, event.xkey.time);
            XFlush(m_display);
        } else if (event.type == KeyRelease && (keysym == XK_v || keysym == XK_Insert)) {
            m_pasteKeyReleasedNs = nowNs();
        } else if (event.type == SelectionNotify) {
            QMutexLocker lock(&m_mutex);
            m_inputEvents.push_back(QStringLiteral("selection-notify property %1 time %2")
                                        .arg(event.xselection.property)
                                        .arg(event.xselection.time));
        }
        if (event.type == SelectionNotify && event.xselection.property != 0) {
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, remaining = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(m_display, m_window, target, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                                   &count, &remaining, &data) == Success && data) {
                QMutexLocker lock(&m_mutex);
                m_text += QString::fromUtf8(reinterpret_cast<const char*>(data), int(count));
                m_textArrivedNs = nowNs();
            }
            if (data)
                XFree(data);
        }
    }
}
