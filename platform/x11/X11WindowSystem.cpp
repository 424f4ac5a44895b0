/*
 * Implements WindowSystem for X11 from the window manager's desktop conventions: the active
 * window, the bottom-to-top client stacking list, and each window's type, state, pid and WM_CLASS.
 * Every public method takes m_mutex before using the connection and returns nothing when there is
 * no display. describe() turns one window into a FrontmostApplication, falling back from WM_CLASS
 * to the process's comm name. visibleApplications() passes the stacking list through
 * isNormalWindow() and isVisibleWindow(), and drops this process's own windows and pid. shared()
 * passes a static X11WindowSystem to SharedInstance, and setShared() installs another.
 */
#include "platform/x11/X11WindowSystem.h"

#include "platform/Dispatch.h"
#include "platform/SharedInstance.h"

#include <QFile>
#include <QGuiApplication>
#include <QSet>
#include <QWindow>

#include "platform/x11/X11ErrorTrap.h"
#include "platform/x11/X11WindowQueries.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

#include <unistd.h>

namespace {
// More clients than any desktop holds: a longer list is not believed.
constexpr long kMaxClients = 4096;
// A window type or state list longer than this is refused by list() and treated as unreadable.
constexpr long kMaxAtoms = 64;

// The window types of the desktop's convention; the first of them a window
// lists is its type, and a window without one is a normal window.
constexpr const char* kWindowTypes[] = {
    "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_TOOLBAR", "_NET_WM_WINDOW_TYPE_MENU", "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_SPLASH", "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DND"};

bool isNormalWindow(Display* display, Window window)
{
    // A list() failure (wrong type, too long, window gone) makes the window not normal, while an
    // absent property makes it normal.
    const auto types = X11WindowQueries::list(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False),
                                              XA_ATOM, kMaxAtoms);
    if (!types)
        return false;
    // The types are checked in the window's own order: the first known one decides, and only
    // _NET_WM_WINDOW_TYPE_NORMAL gives true. An unrecognised atom is skipped; e.g. [unknown,
    // DIALOG] gives false.
    for (const unsigned long type : *types) {
        for (const char* name : kWindowTypes) {
            // only_if_exists True yields None for a type no client has interned, so it cannot
            // match and no atom is created. The pointer comparison holds because name walks the
            // same array.
            if (const Atom known = XInternAtom(display, name, True); known != None && type == known)
                return name == kWindowTypes[0];
        }
    }
    // No recognised type, including an empty list, counts as a normal window.
    return true;
}

// Mapped and not minimised (a window on another desktop is not mapped either).
bool isVisibleWindow(Display* display, Window window)
{
    const auto states =
        X11WindowQueries::list(display, window, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, kMaxAtoms);
    // An unreadable state list rejects the window, but an absent one goes on to the map check.
    if (!states)
        return false;
    const Atom hidden = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
    if (std::find(states->begin(), states->end(), hidden) != states->end())
        return false;
    XWindowAttributes attributes;
    X11ErrorTrap trap(display);
    const Status ok = XGetWindowAttributes(display, window, &attributes);
    // IsViewable needs the window and all its ancestors mapped.
    return trap.sync() == Success && ok && attributes.map_state == IsViewable;
}

// This process's own top-level windows; only the main thread may look.
QSet<unsigned long> ownWindows()
{
    QSet<unsigned long> own;
    // allWindows() belongs to the GUI thread. Off the main thread, or without a GUI application,
    // the set is empty and only the pid check filters out this process.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || !Dispatch::isMainThread())
        return own;
    for (QWindow* window : QGuiApplication::allWindows()) {
        // Only windows that already have a platform handle carry an X id, so winId() is not called
        // on the others.
        if (window->handle())
            own.insert(window->winId());
    }
    return own;
}

// The class part of WM_CLASS, else its instance part.
QString windowClass(Display* display, Window window)
{
    const auto names = X11WindowQueries::windowClass(display, window);
    if (!names)
        return QString();
    // An empty class falls back to the instance. No WM_CLASS gives empty, which describe() then
    // fills from /proc.
    return names->second.isEmpty() ? names->first : names->second;
}

SharedInstance<WindowSystem> installed;
} // namespace

WindowSystem& WindowSystem::shared()
{
    static X11WindowSystem x11;
    return installed.get(x11);
}

void WindowSystem::setShared(WindowSystem* windowSystem) { installed.set(windowSystem); }

QString X11WindowSystem::processName(std::int64_t pid)
{
    // Zero or negative pids name no process, so no file is opened for them.
    if (pid <= 0)
        return QString();
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return QString();
    // trimmed() drops the line end that comm holds.
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

std::optional<FrontmostApplication> X11WindowSystem::frontmostApplication()
{
    // The lock covers every request on the one Display, so queries from different threads do not
    // interleave on it.
    std::lock_guard lock(m_mutex);
    Display* dpy = m_connection.get();
    if (!dpy)
        return std::nullopt;
    const Atom activeAtom = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    const std::optional<unsigned long> active = X11WindowQueries::item(dpy, DefaultRootWindow(dpy), activeAtom, XA_WINDOW);
    // A window id of 0 means no window is active.
    if (!active || *active == 0)
        return std::nullopt;
    const Window window = *active;

    // A window that is already gone is no paste target.
    if (!X11WindowQueries::exists(dpy, window))
        return std::nullopt;

    return describe(dpy, window);
}

FrontmostApplication X11WindowSystem::describe(Display* display, unsigned long window)
{
    FrontmostApplication app;
    app.windowId = window;
    // A window without _NET_WM_PID keeps the struct's default pid.
    if (const std::optional<unsigned long> pid = X11WindowQueries::item(display, window, "_NET_WM_PID", XA_CARDINAL))
        app.pid = std::int64_t(*pid);
    app.name = windowClass(display, window);
    if (app.name.isEmpty())
        app.name = processName(app.pid);
    return app;
}

std::vector<StackedApplication> X11WindowSystem::visibleApplications()
{
    // ownWindows() covers this process's listed windows; ownPid below also catches windows it does
    // not list.
    const QSet<unsigned long> own = ownWindows();
    const std::int64_t ownPid = ::getpid();
    std::lock_guard lock(m_mutex);
    Display* dpy = m_connection.get();
    if (!dpy)
        return {};
    const Window root = DefaultRootWindow(dpy);
    // Bottom first, as the window manager stacks them.
    const auto stacking =
        X11WindowQueries::list(dpy, root, XInternAtom(dpy, "_NET_CLIENT_LIST_STACKING", False), XA_WINDOW, kMaxClients);
    if (!stacking)
        return {};
    // A missing active window becomes 0, and no entry can match it because zero entries are
    // skipped below.
    const Window active = X11WindowQueries::item(dpy, root, "_NET_ACTIVE_WINDOW", XA_WINDOW).value_or(0);
    std::int64_t activePid = 0;
    if (active) {
        if (const auto pid = X11WindowQueries::item(dpy, active, "_NET_WM_PID", XA_CARDINAL))
            activePid = std::int64_t(*pid);
    }

    std::vector<StackedApplication> found;
    // Walks from the top of the stack down, so found lists the topmost application first.
    for (auto it = stacking->rbegin(); it != stacking->rend(); ++it) {
        const Window window = *it;
        if (window == 0 || own.contains(window) || !isNormalWindow(dpy, window) || !isVisibleWindow(dpy, window))
            continue;
        StackedApplication stacked{describe(dpy, window), false};
        if (stacked.application.pid == ownPid)
            continue;
        // A window is active when it is the active window itself or belongs to the same process,
        // so every window of the focused application is marked.
        stacked.active = window == active || (activePid > 0 && stacked.application.pid == activePid);
        found.push_back(std::move(stacked));
    }
    return found;
}

std::optional<QRect> X11WindowSystem::activeWindowFrame()
{
    std::lock_guard lock(m_mutex);
    Display* dpy = m_connection.get();
    if (!dpy)
        return std::nullopt;
    const Window root = DefaultRootWindow(dpy);
    const std::optional<unsigned long> active =
        X11WindowQueries::item(dpy, root, XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False), XA_WINDOW);
    if (!active || *active == 0)
        return std::nullopt;
    const Window window = *active;

    XWindowAttributes attributes;
    int x = 0, y = 0;
    Window child = 0;
    {
        // The trap is scoped to this block because the X11WindowQueries call below takes its own
        // trap, and traps do not nest.
        X11ErrorTrap trap(dpy);
        const Status ok = XGetWindowAttributes(dpy, window, &attributes);
        // Translating the origin (0,0) gives the client's top-left in root coordinates, whatever
        // frame parents the window manager adds.
        const Bool translated = XTranslateCoordinates(dpy, window, root, 0, 0, &x, &y, &child);
        if (trap.sync() != Success || !ok || !translated)
            return std::nullopt;
    }
    QRect frame(x, y, attributes.width, attributes.height);

    const std::vector<unsigned long> extents = X11WindowQueries::items(
        dpy, window, XInternAtom(dpy, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 4);
    // Extents come as left, right, top, bottom. E.g. a client at (100,50), 800x600, with extents
    // 2,2,30,2 becomes (98,20), 804x632.
    if (extents.size() == 4) // left, right, top, bottom
        frame.adjust(-int(extents[0]), -int(extents[2]), int(extents[1]), int(extents[3]));
    return frame;
}
