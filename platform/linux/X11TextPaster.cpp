#include "platform/linux/X11TextPaster.h"

#include "platform/Scheduler.h"
#include "platform/SharedInstance.h"

#include <QClipboard>
#include <QGuiApplication>

// Xlib's macros (None, KeyPress, ...) come after every Qt header.
#include "platform/linux/X11ErrorTrap.h"
#include "platform/linux/X11WindowQueries.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

namespace {

constexpr std::chrono::milliseconds kModifierPoll{10};

std::optional<Window> parentOf(Display* display, Window window)
{
    Window parent = 0, root = 0;
    Window* children = nullptr;
    unsigned count = 0;
    X11ErrorTrap trap(display);
    const Status ok = XQueryTree(display, window, &root, &parent, &children, &count);
    if (children)
        XFree(children);
    if (trap.sync() != Success || !ok)
        return std::nullopt;
    return parent;
}

// WM_CLASS of the window or of the nearest ancestor that has one (the focus
// may sit on a child of the application's top-level window).
std::pair<QString, QString> windowClass(Display* display, Window window)
{
    const Window root = DefaultRootWindow(display);
    for (int depth = 0; window && window != root && depth < 16; ++depth) {
        bool gone = false;
        if (const auto found = X11WindowQueries::windowClass(display, window, &gone))
            return *found;
        const std::optional<Window> parent = gone ? std::nullopt : parentOf(display, window);
        if (!parent)
            break;
        window = *parent;
    }
    return {};
}

bool hasWindowManager(Display* display)
{
    const auto check = X11WindowQueries::item(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (!check || *check == 0)
        return false;
    const auto self = X11WindowQueries::item(display, Window(*check), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    return self && *self == *check;
}

SharedInstance<TextPaster> installed;

} // namespace

TextPaster& TextPaster::shared()
{
    static X11TextPaster x11;
    return installed.get(x11);
}

void TextPaster::setShared(TextPaster* paster) { installed.set(paster); }

struct X11TextPaster::Press {
    Chord chord = Chord::controlV;
    int v = 0, control = 0, shift = 0;
    std::function<void(bool)> done;
};

X11TextPaster::X11TextPaster(Scheduler* scheduler)
    : m_scheduler(scheduler)
{
}

X11TextPaster::~X11TextPaster() { *m_alive = false; }

Scheduler& X11TextPaster::scheduler() const { return m_scheduler ? *m_scheduler : Scheduler::shared(); }

const QStringList& X11TextPaster::terminalClasses()
{
    static const QStringList names = {
        QStringLiteral("xterm"),     QStringLiteral("gnome-terminal"), QStringLiteral("konsole"),
        QStringLiteral("kitty"),     QStringLiteral("alacritty"),      QStringLiteral("foot"),
        QStringLiteral("wezterm"),   QStringLiteral("terminator"),     QStringLiteral("tilix"),
        QStringLiteral("urxvt"),     QStringLiteral("st"),             QStringLiteral("xfce4-terminal"),
        QStringLiteral("qterminal"), QStringLiteral("lxterminal"),
    };
    return names;
}

X11TextPaster::Chord X11TextPaster::chordFor(const QString& instance, const QString& windowClass)
{
    for (QString name : {instance, windowClass}) {
        // "org.wezfurlong.wezterm", "st-256color", "gnome-terminal-server" name the same programs.
        name = name.toLower().section(QLatin1Char('.'), -1);
        for (const QString& terminal : terminalClasses()) {
            if (name == terminal || name.startsWith(terminal + QLatin1Char('-')))
                return Chord::controlShiftV;
        }
    }
    return Chord::controlV;
}

void X11TextPaster::setClipboardText(const QString& text)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

bool X11TextPaster::isRunning(const FrontmostApplication& target)
{
    if (target.pid > 0 && ::kill(pid_t(target.pid), 0) != 0 && errno != EPERM)
        return false;
    if (!target.windowId)
        return target.pid > 0;
    Display* display = m_connection.get();
    if (!display || !X11WindowQueries::exists(display, Window(target.windowId)))
        return false;
    // A reused window id of another process is not the target.
    const auto owner = X11WindowQueries::item(display, Window(target.windowId), "_NET_WM_PID", XA_CARDINAL);
    return !(owner && target.pid > 0 && std::int64_t(*owner) != target.pid);
}

bool X11TextPaster::activate(const FrontmostApplication& target)
{
    Display* display = m_connection.get();
    if (!display || !target.windowId || !hasWindowManager(display) || !X11WindowQueries::exists(display, Window(target.windowId)))
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(target.windowId);
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2; // a pager's request: the window manager does not second-guess it
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
    return true;
}

std::vector<int> X11TextPaster::heldModifiers(Display* display) const
{
    char keys[32] = {};
    XQueryKeymap(display, keys);
    std::vector<int> held;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map)
        return held;
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
        const int code = map->modifiermap[i];
        if (code && (keys[code / 8] & (1 << (code % 8))) && std::find(held.begin(), held.end(), code) == held.end())
            held.push_back(code);
    }
    XFreeModifiermap(map);
    return held;
}

void X11TextPaster::postPaste(const std::optional<FrontmostApplication>& target, std::function<void(bool)> done)
{
    Display* display = m_connection.get();
    int event = 0, error = 0, major = 0, minor = 0;
    if (!display || !XTestQueryExtension(display, &event, &error, &major, &minor)) {
        done(false);
        return;
    }
    auto press = std::make_shared<Press>();
    press->done = std::move(done);
    press->v = XKeysymToKeycode(display, XK_v);
    press->control = XKeysymToKeycode(display, XK_Control_L);
    press->shift = XKeysymToKeycode(display, XK_Shift_L);

    // The keys go to the focused window; the saved target tells when it still exists.
    Window receiver = 0;
    if (target && target->windowId && X11WindowQueries::exists(display, Window(target->windowId))) {
        receiver = Window(target->windowId);
    } else {
        int revert = 0;
        XGetInputFocus(display, &receiver, &revert);
        if (receiver == PointerRoot)
            receiver = 0;
    }
    const auto [instance, windowClassName] = receiver ? windowClass(display, receiver) : std::pair<QString, QString>{};
    press->chord = chordFor(instance, windowClassName);
    if (!press->v || !press->control || (press->chord == Chord::controlShiftV && !press->shift)) {
        press->done(false);
        return;
    }
    waitForModifiers(press, int(kModifierReleaseWait / kModifierPoll));
}

// Alt still held from the shortcut would turn Ctrl+V into Ctrl+Alt+V: wait
// (bounded) for the user to let go, then let go of what is still held. Not
// pressed again afterwards: the hold-to-talk key coming back down would read
// as a new press.
void X11TextPaster::waitForModifiers(std::shared_ptr<Press> press, int pollsLeft)
{
    Display* display = m_connection.get();
    if (!display) {
        press->done(false);
        return;
    }
    const std::vector<int> held = heldModifiers(display);
    if (!held.empty() && pollsLeft > 0) {
        std::weak_ptr<bool> alive = m_alive;
        scheduler().schedule(kModifierPoll, [this, alive, press, pollsLeft] {
            if (!alive.expired())
                waitForModifiers(press, pollsLeft - 1);
        });
        return;
    }
    for (const int code : held)
        XTestFakeKeyEvent(display, unsigned(code), False, CurrentTime);
    pressChord(press);
}

void X11TextPaster::pressChord(std::shared_ptr<Press> press)
{
    Display* display = m_connection.get();
    const bool withShift = press->chord == Chord::controlShiftV;
    XTestFakeKeyEvent(display, unsigned(press->control), True, CurrentTime);
    if (withShift)
        XTestFakeKeyEvent(display, unsigned(press->shift), True, CurrentTime);
    XTestFakeKeyEvent(display, unsigned(press->v), True, CurrentTime);
    XFlush(display);
    // The gap runs on the main loop's timer: the engine keeps working meanwhile.
    std::weak_ptr<bool> alive = m_alive;
    scheduler().schedule(kKeyGap, [this, alive, press, withShift] {
        if (alive.expired())
            return;
        Display* d = m_connection.get();
        XTestFakeKeyEvent(d, unsigned(press->v), False, CurrentTime);
        if (withShift)
            XTestFakeKeyEvent(d, unsigned(press->shift), False, CurrentTime);
        XTestFakeKeyEvent(d, unsigned(press->control), False, CurrentTime);
        XFlush(d);
        press->done(true);
    });
}
