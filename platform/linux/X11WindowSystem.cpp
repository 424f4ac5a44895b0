#include "platform/linux/X11WindowSystem.h"

#include <QFile>

#include "platform/linux/X11ErrorTrap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>

namespace {
// One 32-bit item of a property (Xlib hands 32-bit items back as longs).
std::optional<unsigned long> cardinalProperty(Display* display, Window window, Atom property, Atom type)
{
    Atom actualType = 0;
    int actualFormat = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> value;
    X11ErrorTrap trap(display);
    const int status = XGetWindowProperty(display, window, property, 0, 1, False, type, &actualType, &actualFormat,
                                          &count, &remaining, &data);
    if (trap.sync() == Success && status == Success && actualType == type && actualFormat == 32 && count == 1 && data)
        value = *reinterpret_cast<unsigned long*>(data);
    if (data)
        XFree(data);
    return value;
}

// The class part of WM_CLASS ("instance\0class\0").
QString windowClass(Display* display, Window window)
{
    XClassHint hint{nullptr, nullptr};
    QString name;
    X11ErrorTrap trap(display);
    const Status ok = XGetClassHint(display, window, &hint);
    if (trap.sync() == Success && ok) {
        if (hint.res_class && *hint.res_class)
            name = QString::fromLocal8Bit(hint.res_class);
        else if (hint.res_name && *hint.res_name)
            name = QString::fromLocal8Bit(hint.res_name);
    }
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    return name;
}

std::atomic<WindowSystem*> installed{nullptr};
} // namespace

WindowSystem& WindowSystem::shared()
{
    static X11WindowSystem x11;
    WindowSystem* current = installed.load();
    return current ? *current : x11;
}

void WindowSystem::setShared(WindowSystem* windowSystem) { installed.store(windowSystem); }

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
    const std::optional<unsigned long> active = cardinalProperty(dpy, DefaultRootWindow(dpy), activeAtom, XA_WINDOW);
    if (!active || *active == 0)
        return std::nullopt;
    const Window window = *active;

    // A window that is already gone has no attributes: it is no paste target.
    XWindowAttributes attributes;
    {
        X11ErrorTrap trap(dpy);
        const Status ok = XGetWindowAttributes(dpy, window, &attributes);
        if (trap.sync() != Success || !ok)
            return std::nullopt;
    }

    FrontmostApplication app;
    app.windowId = window;
    const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
    if (const std::optional<unsigned long> pid = cardinalProperty(dpy, window, pidAtom, XA_CARDINAL))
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
        cardinalProperty(dpy, root, XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False), XA_WINDOW);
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

    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    X11ErrorTrap trap(dpy);
    const int status = XGetWindowProperty(dpy, window, XInternAtom(dpy, "_NET_FRAME_EXTENTS", False), 0, 4, False,
                                          XA_CARDINAL, &type, &format, &count, &remaining, &data);
    if (trap.sync() == Success && status == Success && type == XA_CARDINAL && format == 32 && count == 4 && data) {
        const auto* e = reinterpret_cast<const unsigned long*>(data); // left, right, top, bottom
        frame.adjust(-int(e[0]), -int(e[2]), int(e[1]), int(e[3]));
    }
    if (data)
        XFree(data);
    return frame;
}
