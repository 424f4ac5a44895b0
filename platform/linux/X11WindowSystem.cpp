#include "platform/linux/X11WindowSystem.h"

#include "platform/SharedInstance.h"

#include <QFile>

#include "platform/linux/X11ErrorTrap.h"
#include "platform/linux/X11WindowQueries.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {
// The class part of WM_CLASS, else its instance part.
QString windowClass(Display* display, Window window)
{
    const auto names = X11WindowQueries::windowClass(display, window);
    if (!names)
        return QString();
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
    if (pid <= 0)
        return QString();
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

std::optional<FrontmostApplication> X11WindowSystem::frontmostApplication()
{
    std::lock_guard lock(m_mutex);
    Display* dpy = m_connection.get();
    if (!dpy)
        return std::nullopt;
    const Atom activeAtom = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    const std::optional<unsigned long> active = X11WindowQueries::item(dpy, DefaultRootWindow(dpy), activeAtom, XA_WINDOW);
    if (!active || *active == 0)
        return std::nullopt;
    const Window window = *active;

    // A window that is already gone is no paste target.
    if (!X11WindowQueries::exists(dpy, window))
        return std::nullopt;

    FrontmostApplication app;
    app.windowId = window;
    const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
    if (const std::optional<unsigned long> pid = X11WindowQueries::item(dpy, window, pidAtom, XA_CARDINAL))
        app.pid = std::int64_t(*pid);
    app.name = windowClass(dpy, window);
    if (app.name.isEmpty())
        app.name = processName(app.pid);
    return app;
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
        X11ErrorTrap trap(dpy);
        const Status ok = XGetWindowAttributes(dpy, window, &attributes);
        const Bool translated = XTranslateCoordinates(dpy, window, root, 0, 0, &x, &y, &child);
        if (trap.sync() != Success || !ok || !translated)
            return std::nullopt;
    }
    QRect frame(x, y, attributes.width, attributes.height);

    const std::vector<unsigned long> extents = X11WindowQueries::items(
        dpy, window, XInternAtom(dpy, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 4);
    if (extents.size() == 4) // left, right, top, bottom
        frame.adjust(-int(extents[0]), -int(extents[2]), int(extents[1]), int(extents[3]));
    return frame;
}
