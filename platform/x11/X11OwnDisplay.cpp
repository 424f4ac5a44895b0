#include "platform/x11/X11OwnDisplay.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>

#include <mutex>
#include <set>

namespace {

std::mutex g_mutex;
std::set<Display*> g_own;
XIOErrorHandler g_previous = nullptr;

int onIOError(Display* display);

// Under g_mutex.
void installLocked()
{
    const XIOErrorHandler previous = XSetIOErrorHandler(onIOError);
    if (previous != onIOError)
        g_previous = previous;
}

int onIOError(Display* display)
{
    XIOErrorHandler previous = nullptr;
    {
        std::lock_guard lock(g_mutex);
        if (g_own.count(display)) {
            // Xlib calls the display's exit handler next, which returns: the
            // connection stays dead, its calls fail.
            return 0;
        }
        previous = g_previous;
    }
    return previous ? previous(display) : 0;
}

void stayAlive(Display*, void*) {}

} // namespace

namespace X11OwnDisplay {

Display* open(const char* name)
{
    Display* display = XOpenDisplay(name);
    if (!display)
        return nullptr;
    XSetIOErrorExitHandler(display, stayAlive, nullptr);
    std::lock_guard lock(g_mutex);
    installLocked();
    g_own.insert(display);
    return display;
}

void close(Display* display)
{
    if (!display)
        return;
    {
        std::lock_guard lock(g_mutex);
        installLocked();
    }
    // A connection whose server is gone has nothing to say to it.
    if (!isLost(display))
        XCloseDisplay(display);
    std::lock_guard lock(g_mutex);
    g_own.erase(display);
}

void reassert()
{
    std::lock_guard lock(g_mutex);
    installLocked();
}

bool isLost(Display* display)
{
    return display && xcb_connection_has_error(XGetXCBConnection(display));
}

} // namespace X11OwnDisplay
