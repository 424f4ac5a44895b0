#include "support/WindowManagerDisplay.h"

#include "support/WaitUntil.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

namespace {
Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

// The 32-bit items of a property (Xlib hands them back as longs).
std::vector<unsigned long> items(Display* d, unsigned long window, Atom property, Atom type)
{
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(d, window, property, 0, 256, False, type, &actual, &format, &count, &remaining, &data) == Success
        && format == 32 && data) {
        const auto* longs = reinterpret_cast<const unsigned long*>(data);
        values.assign(longs, longs + count);
    }
    if (data)
        XFree(data);
    return values;
}
} // namespace

WindowManagerDisplay::WindowManagerDisplay() : m_display(XOpenDisplay(nullptr))
{
    XSetErrorHandler(ignoreErrors);
}

WindowManagerDisplay::~WindowManagerDisplay()
{
    stopCompositor();
    if (m_display)
        XCloseDisplay(m_display);
}

void WindowManagerDisplay::sync() { XSync(m_display, False); }

bool WindowManagerDisplay::hasWindowManager()
{
    return !items(m_display, DefaultRootWindow(m_display), atom(m_display, "_NET_SUPPORTING_WM_CHECK"), XA_WINDOW).empty();
}

QStringList WindowManagerDisplay::atoms(unsigned long window, const char* property)
{
    QStringList names;
    for (unsigned long a : items(m_display, window, atom(m_display, property), XA_ATOM)) {
        char* name = XGetAtomName(m_display, Atom(a));
        if (name) {
            names << QString::fromLatin1(name);
            XFree(name);
        }
    }
    return names;
}

std::optional<unsigned long> WindowManagerDisplay::cardinal(unsigned long window, const char* property)
{
    const auto values = items(m_display, window, atom(m_display, property), XA_CARDINAL);
    if (values.empty())
        return std::nullopt;
    return values.front() & 0xFFFFFFFFul;
}

std::optional<bool> WindowManagerDisplay::inputHint(unsigned long window)
{
    XWMHints* hints = XGetWMHints(m_display, window);
    if (!hints)
        return std::nullopt;
    std::optional<bool> input;
    if (hints->flags & InputHint)
        input = hints->input != 0;
    XFree(hints);
    return input;
}

bool WindowManagerDisplay::overrideRedirect(unsigned long window)
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(m_display, window, &attributes) && attributes.override_redirect;
}

bool WindowManagerDisplay::isViewable(unsigned long window)
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(m_display, window, &attributes) && attributes.map_state == IsViewable;
}

QList<QRect> WindowManagerDisplay::shape(unsigned long window, bool input)
{
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(m_display, window, input ? ShapeInput : ShapeBounding, &count, &ordering);
    QList<QRect> result;
    for (int i = 0; i < count; ++i)
        result << QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
    if (rects)
        XFree(rects);
    return result;
}

QList<unsigned long> WindowManagerDisplay::clientWindows()
{
    QList<unsigned long> windows;
    for (unsigned long w : items(m_display, DefaultRootWindow(m_display), atom(m_display, "_NET_CLIENT_LIST"), XA_WINDOW))
        windows << w;
    return windows;
}

unsigned long WindowManagerDisplay::activeWindow()
{
    const auto values = items(m_display, DefaultRootWindow(m_display), atom(m_display, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
    return values.empty() ? 0 : values.front();
}

unsigned long WindowManagerDisplay::inputFocus()
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_display, &focus, &revert);
    return focus;
}

int WindowManagerDisplay::currentDesktop()
{
    const auto value = cardinal(DefaultRootWindow(m_display), "_NET_CURRENT_DESKTOP");
    return value ? int(*value) : -1;
}

bool WindowManagerDisplay::switchToDesktop(int desktop)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = DefaultRootWindow(m_display);
    event.xclient.message_type = atom(m_display, "_NET_CURRENT_DESKTOP");
    event.xclient.format = 32;
    event.xclient.data.l[0] = desktop;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, DefaultRootWindow(m_display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    sync();
    return waitUntil([&] { return currentDesktop() == desktop; }, 20000);
}

unsigned long WindowManagerDisplay::createClickTarget(QRect rect)
{
    const int screen = DefaultScreen(m_display);
    const Window window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), rect.x(), rect.y(),
                                              unsigned(rect.width()), unsigned(rect.height()), 0, 0,
                                              WhitePixel(m_display, screen));
    // Placed where asked, not where the window manager would choose.
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = rect.x();
    hints.y = rect.y();
    hints.width = rect.width();
    hints.height = rect.height();
    XSetWMNormalHints(m_display, window, &hints);
    XSelectInput(m_display, window, ButtonPressMask | StructureNotifyMask);
    XMapWindow(m_display, window);
    sync();
    waitUntil([&] { return isViewable(window); }, 20000);
    m_presses[window] = 0;
    return window;
}

int WindowManagerDisplay::buttonPresses(unsigned long window)
{
    sync();
    while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == ButtonPress)
            ++m_presses[event.xbutton.window];
    }
    return m_presses[window];
}

void WindowManagerDisplay::movePointer(QPoint global)
{
    XTestFakeMotionEvent(m_display, -1, global.x(), global.y(), CurrentTime);
    sync();
}

void WindowManagerDisplay::pressButton()
{
    XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
    sync();
}

void WindowManagerDisplay::releaseButton()
{
    XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
    sync();
}

void WindowManagerDisplay::click(QPoint global)
{
    movePointer(global);
    pressButton();
    releaseButton();
}

void WindowManagerDisplay::doubleClick(QPoint global)
{
    XTestFakeMotionEvent(m_display, -1, global.x(), global.y(), CurrentTime);
    for (int i = 0; i < 2; ++i) {
        XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
    }
    sync();
}

bool WindowManagerDisplay::compositorRunning()
{
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(m_display));
    return XGetSelectionOwner(m_display, atom(m_display, name.constData())) != None;
}

bool WindowManagerDisplay::startCompositor()
{
    if (compositorRunning())
        return true;
    m_compositor = std::make_unique<QProcess>();
    m_compositor->start(QStringLiteral("xcompmgr"), {});
    return m_compositor->waitForStarted(scaledWaitMs(30000)) && waitUntil([&] { return compositorRunning(); }, 30000);
}

void WindowManagerDisplay::stopCompositor()
{
    if (!m_compositor)
        return;
    m_compositor->terminate();
    m_compositor->waitForFinished(3000);
    m_compositor.reset();
    if (m_display)
        waitUntil([&] { return !compositorRunning(); }, 3000);
}
