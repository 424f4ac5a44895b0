/*
 * Marks floating and menu windows for the window manager over a private Xlib connection, and
 * answers compositor and pointer questions through X11AnswersAhead. Every call except sendQueued()
 * holds one mutex, so the connection and the answers see one caller at a time. prepare() and
 * prepareMenu() write properties under an error trap and sync before returning, so the server has
 * them before Qt maps the window. The answers are stamped with the shared scheduler's monotonic
 * clock. sendQueued() only flushes Qt's own XCB connection.
 */
#include "platform/x11/X11FloatingWindows.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include "platform/Scheduler.h"
#include "platform/SharedInstance.h"

#include "platform/x11/X11ErrorTrap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <vector>

namespace {
SharedInstance<FloatingWindows> installed;

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

std::vector<Atom> atomList(Display* display, Window window, Atom property)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> atoms;
    // Reads up to 64 atoms; a missing property or one of another type or format gives an empty
    // list, so addStates() then writes only the new states.
    if (XGetWindowProperty(display, window, property, 0, 64, False, XA_ATOM, &type, &format, &count, &remaining, &data)
            == Success
        && type == XA_ATOM && format == 32 && data) {
        // Xlib hands back format-32 items as an array of long on the client side.
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        atoms.assign(items, items + count);
    }
    if (data)
        XFree(data);
    return atoms;
}
} // namespace

FloatingWindows& FloatingWindows::shared()
{
    static X11FloatingWindows x11;
    return installed.get(x11);
}

void FloatingWindows::setShared(FloatingWindows* windows) { installed.set(windows); }

void X11FloatingWindows::prepare(WId id)
{
    std::lock_guard lock(m_mutex);
    Display* dpy = m_connection.get();
    // With no display or a null window id the window is left as it is.
    if (!dpy || !id)
        return;
    const Window window = Window(id);
    // The default trap settles earlier requests first, so trap.sync() reports only errors of these
    // requests.
    X11ErrorTrap trap(dpy);

    const unsigned long allDesktops = 0xFFFFFFFFul;
    XChangeProperty(dpy, window, atom(dpy, "_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&allDesktops), 1);

    // Unlike prepareMenu(), this also makes the window sticky.
    addStates(dpy, window, {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_STICKY"});

    // Without WM_TAKE_FOCUS (and with the input hint off, as Qt sets it for
    // windows that take no focus) the window manager never focuses the window.
    Atom* protocols = nullptr;
    int count = 0;
    // Returns false when the window has no WM_PROTOCOLS, and then nothing is rewritten.
    if (XGetWMProtocols(dpy, window, &protocols, &count)) {
        const Atom takeFocus = atom(dpy, "WM_TAKE_FOCUS");
        std::vector<Atom> kept;
        for (int i = 0; i < count; ++i)
            if (protocols[i] != takeFocus)
                kept.push_back(protocols[i]);
        XFree(protocols);
        // The kept list may be empty; the property is then written with no protocols.
        XSetWMProtocols(dpy, window, kept.data(), int(kept.size()));
    }
    // Applied before Qt maps the window on its own connection.
    trap.sync();
}

void X11FloatingWindows::prepareMenu(WId id)
{
    std::lock_guard lock(m_mutex);
    Display* dpy = m_connection.get();
    if (!dpy || !id)
        return;
    X11ErrorTrap trap(dpy);
    // The error code from trap.sync() is not used: a failed write leaves the window unmarked
    // without telling the caller.
    addStates(dpy, Window(id), {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"});
    trap.sync();
}

// Merged into what is there: Qt writes its own states at map time.
void X11FloatingWindows::addStates(Display* dpy, unsigned long window, std::initializer_list<const char*> names)
{
    const Atom stateAtom = atom(dpy, "_NET_WM_STATE");
    std::vector<Atom> states = atomList(dpy, window, stateAtom);
    for (const char* name : names) {
        const Atom a = atom(dpy, name);
        // Each state is added once, whatever was already there, so calling twice does not
        // duplicate entries.
        if (std::find(states.begin(), states.end(), a) == states.end())
            states.push_back(a);
    }
    // Format-32 property data goes to XChangeProperty as an array of long.
    std::vector<unsigned long> items(states.begin(), states.end());
    XChangeProperty(dpy, window, stateAtom, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(items.data()), int(items.size()));
}

bool X11FloatingWindows::compositingActive()
{
    std::lock_guard lock(m_mutex);
    // X11AnswersAhead expects a monotonic clock, which the shared scheduler's monotonicMs() gives.
    return m_answers.compositing(Scheduler::shared().monotonicMs());
}

std::optional<QPoint> X11FloatingWindows::pointerPosition()
{
    std::lock_guard lock(m_mutex);
    return m_answers.pointer(Scheduler::shared().monotonicMs());
}

void X11FloatingWindows::askAhead()
{
    std::lock_guard lock(m_mutex);
    m_answers.askAhead(Scheduler::shared().monotonicMs());
}

void X11FloatingWindows::sendQueued()
{
    // Without a QGuiApplication or outside X11 there is no Qt connection, and nothing is flushed.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (xcb_connection_t* c = x11 ? x11->connection() : nullptr)
        xcb_flush(c);
}
