#include "X11TestClient.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {
bool grabFailed = false;
int recordError(Display*, XErrorEvent*)
{
    grabFailed = true;
    return 0;
}
} // namespace

X11TestClient::X11TestClient() : m_display(XOpenDisplay(nullptr)) {}

X11TestClient::~X11TestClient()
{
    if (m_display)
        XCloseDisplay(m_display);
}

bool X11TestClient::grabKey(unsigned long keysym, unsigned int state)
{
    XSync(m_display, False);
    grabFailed = false;
    XErrorHandler old = XSetErrorHandler(recordError);
    XGrabKey(m_display, XKeysymToKeycode(m_display, keysym), state, DefaultRootWindow(m_display), False,
             GrabModeAsync, GrabModeAsync);
    XSync(m_display, False);
    XSetErrorHandler(old);
    return !grabFailed;
}

void X11TestClient::ungrabKey(unsigned long keysym, unsigned int state)
{
    XUngrabKey(m_display, XKeysymToKeycode(m_display, keysym), state, DefaultRootWindow(m_display));
    XSync(m_display, False);
}

int X11TestClient::keyPressesReceived()
{
    XSync(m_display, False);
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == KeyPress)
            ++m_keyPresses;
    }
    return m_keyPresses;
}

bool X11TestClient::grabKeyboard()
{
    const int status = XGrabKeyboard(m_display, DefaultRootWindow(m_display), False, GrabModeAsync, GrabModeAsync,
                                     CurrentTime);
    XSync(m_display, False);
    return status == GrabSuccess;
}

void X11TestClient::ungrabKeyboard()
{
    XUngrabKeyboard(m_display, CurrentTime);
    XSync(m_display, False);
}

unsigned long X11TestClient::createWindow(const QByteArray& wmClass, std::optional<std::int64_t> pid)
{
    const Window window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 10, 10, 0, 0, 0);
    if (!wmClass.isEmpty()) {
        XChangeProperty(m_display, window, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(wmClass.constData()), int(wmClass.size()));
    }
    if (pid) {
        const long value = long(*pid);
        XChangeProperty(m_display, window, XInternAtom(m_display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
    }
    XSync(m_display, False);
    return window;
}

void X11TestClient::destroyWindow(unsigned long window)
{
    XDestroyWindow(m_display, window);
    XSync(m_display, False);
}

void X11TestClient::setActiveWindow(unsigned long window)
{
    const long value = long(window);
    XChangeProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False),
                    XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
    XSync(m_display, False);
}

void X11TestClient::removeActiveWindowProperty()
{
    XDeleteProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False));
    XSync(m_display, False);
}
