#include "platform/x11/X11KeyGrabber.h"

#include "Shared/KeyCodeTable.h"
#include "Shared/KeyModifiers.h"

#include <QSocketNotifier>
#include <QTimer>

// Xlib's macros (None, KeyPress, ...) come after every Qt header.
#include "platform/x11/X11ErrorTrap.h"
#include "platform/x11/X11OwnDisplay.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

std::unique_ptr<GlobalKeyGrabber> GlobalKeyGrabber::createX11(const QByteArray& displayName)
{
    return std::make_unique<X11KeyGrabber>(displayName);
}

X11KeyGrabber::X11KeyGrabber(QByteArray displayName)
    : m_displayName(std::move(displayName))
{
}

X11KeyGrabber::~X11KeyGrabber()
{
    close();
}

bool X11KeyGrabber::open(EventHandler handler)
{
    close();
    m_display = X11OwnDisplay::open(m_displayName.isEmpty() ? nullptr : m_displayName.constData());
    if (!m_display)
        return false;
    m_root = DefaultRootWindow(m_display);
    int event = 0, error = 0;
    if (XQueryExtension(m_display, "XInputExtension", &m_xiOpcode, &event, &error)) {
        // 2.2 so raw events arrive whatever grabs other clients hold.
        int major = 2, minor = 2;
        if (XIQueryVersion(m_display, &major, &minor) != Success)
            m_xiOpcode = -1;
    } else {
        m_xiOpcode = -1;
    }
    // Without this a held key sends release/press pairs while it repeats.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(m_display, True, &supported);
    readModifierMap();
    m_handler = std::move(handler);
    m_notifier = new QSocketNotifier(ConnectionNumber(m_display), QSocketNotifier::Read);
    QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { drain(); });
    XFlush(m_display);
    return true;
}

void X11KeyGrabber::close()
{
    delete m_notifier;
    m_notifier = nullptr;
    X11OwnDisplay::close(m_display); // the server drops this client's grabs with it
    m_display = nullptr;
    m_watched.reset();
    m_handler = nullptr;
}

// Which ModN bits carry Alt, Super and Num Lock on this server.
void X11KeyGrabber::readModifierMap()
{
    m_masks = Masks{ShiftMask, ControlMask, 0, 0, LockMask, 0};
    XModifierKeymap* map = XGetModifierMapping(m_display);
    if (map) {
        for (int mod = 0; mod < 8; ++mod) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                const KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
                if (!code)
                    continue;
                const KeySym sym = XkbKeycodeToKeysym(m_display, code, 0, 0);
                const unsigned bit = 1u << mod;
                if (sym == XK_Alt_L || sym == XK_Alt_R || sym == XK_Meta_L || sym == XK_Meta_R)
                    m_masks.option |= bit;
                else if (sym == XK_Super_L || sym == XK_Super_R)
                    m_masks.command |= bit;
                else if (sym == XK_Num_Lock)
                    m_masks.numLock |= bit;
            }
        }
        XFreeModifiermap(map);
    }
    // Both Alt and Super on one bit would make them indistinguishable; keep Alt's.
    m_masks.command &= ~m_masks.option;
    if (!m_masks.option)
        m_masks.option = Mod1Mask;
    if (!m_masks.command)
        m_masks.command = Mod4Mask;
}

unsigned X11KeyGrabber::toX(quint64 flags) const
{
    unsigned mods = 0;
    if (flags & KeyModifiers::kShift)
        mods |= m_masks.shift;
    if (flags & KeyModifiers::kControl)
        mods |= m_masks.control;
    if (flags & KeyModifiers::kOption)
        mods |= m_masks.option;
    if (flags & KeyModifiers::kCommand)
        mods |= m_masks.command;
    return mods;
}

quint64 X11KeyGrabber::fromX(unsigned state) const
{
    quint64 flags = 0;
    if (state & m_masks.shift)
        flags |= KeyModifiers::kShift;
    if (state & m_masks.control)
        flags |= KeyModifiers::kControl;
    if (state & m_masks.option)
        flags |= KeyModifiers::kOption;
    if (state & m_masks.command)
        flags |= KeyModifiers::kCommand;
    if (state & m_masks.capsLock)
        flags |= KeyModifiers::kCapsLock;
    return flags;
}

void X11KeyGrabber::variants(const Combo& combo, const std::function<void(int, unsigned)>& each) const
{
    const auto code = KeyCodeTable::xKeyCode(combo.keyCode);
    if (!code)
        return;
    if (combo.anyModifiers) {
        each(*code, AnyModifier);
        return;
    }
    const unsigned base = toX(combo.modifiers);
    const unsigned locks[] = {0, m_masks.capsLock, m_masks.numLock, m_masks.capsLock | m_masks.numLock};
    for (int i = 0; i < 4; ++i) {
        if (i > 0 && !locks[i])
            continue;
        if (i == 3 && (!m_masks.capsLock || !m_masks.numLock))
            continue;
        each(*code, base | locks[i]);
    }
}

GlobalKeyGrabber::GrabResult X11KeyGrabber::grab(const Combo& combo)
{
    if (!m_display)
        return GrabResult::failed;
    if (!KeyCodeTable::xKeyCode(combo.keyCode))
        return GrabResult::noSuchKey;
    if (combo.anyModifiers) {
        // One grab for every modifier set: another client holding one of them
        // (Alt+Escape, say) refuses only that one instead of the whole key.
        const quint64 bits[] = {KeyModifiers::kShift, KeyModifiers::kControl, KeyModifiers::kOption, KeyModifiers::kCommand};
        int grabbed = 0;
        int firstError = Success;
        for (unsigned subset = 0; subset < 16; ++subset) {
            Combo one{combo.keyCode, 0, false};
            for (int i = 0; i < 4; ++i) {
                if (subset & (1u << i))
                    one.modifiers |= bits[i];
            }
            const int error = grabVariants(one);
            if (error == Success) {
                ++grabbed;
                continue;
            }
            if (firstError == Success)
                firstError = error;
        }
        drainSoon();
        if (grabbed > 0)
            return GrabResult::grabbed;
        return firstError == BadAccess ? GrabResult::taken : GrabResult::failed;
    }
    const int error = grabVariants(combo);
    drainSoon();
    if (error == Success)
        return GrabResult::grabbed;
    return error == BadAccess ? GrabResult::taken : GrabResult::failed;
}

// Grabs one combination with its lock-key variants; on refusal none of them is kept.
int X11KeyGrabber::grabVariants(const Combo& combo)
{
    int error = Success;
    {
        X11ErrorTrap trap(m_display); // tells whether another client holds the key
        variants(combo, [this](int code, unsigned mods) {
            XGrabKey(m_display, code, mods, m_root, False, GrabModeAsync, GrabModeAsync);
        });
        error = trap.sync();
    }
    if (error != Success)
        ungrab(combo);
    return error;
}

// Sent without waiting for the server (the stop of a recording lets Escape go
// on the main thread); a refusal is caught when the connection is next read.
void X11KeyGrabber::ungrab(const Combo& combo)
{
    if (!m_display)
        return;
    requestUngrab(combo);
    XFlush(m_display);
    drainSoon();
}

void X11KeyGrabber::ungrabAndWait(const Combo& combo)
{
    if (!m_display)
        return;
    // Flushed is not done: the server may read another client's grab first.
    X11ErrorTrap trap(m_display);
    requestUngrab(combo);
    trap.sync();
    drainSoon();
}

void X11KeyGrabber::requestUngrab(const Combo& combo)
{
    variants(combo, [this](int code, unsigned mods) { XUngrabKey(m_display, code, mods, m_root); });
}

bool X11KeyGrabber::watchKey(std::optional<quint16> keyCode)
{
    if (!m_display || m_xiOpcode < 0)
        return false;
    std::optional<int> native;
    if (keyCode) {
        const auto code = KeyCodeTable::xKeyCode(*keyCode);
        if (!code)
            return false;
        native = *code;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (native) {
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
    }
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(bits)), bits};
    int error = Success;
    {
        X11ErrorTrap trap(m_display);
        XISelectEvents(m_display, m_root, &mask, 1);
        error = trap.sync();
    }
    drainSoon();
    if (error != Success)
        return false;
    m_watched = native;
    return true;
}

void X11KeyGrabber::drainSoon()
{
    // Replies read by Xlib may have queued events the socket will not announce again.
    if (m_notifier)
        QTimer::singleShot(0, m_notifier, [this] { drain(); });
}

void X11KeyGrabber::drain()
{
    if (!m_display)
        return;
    // Errors of requests sent without waiting (a released grab) arrive among the events.
    X11ErrorTrap trap(m_display, X11ErrorTrap::Wait::never);
    drainEvents();
    if (const int error = trap.firstError(); error != Success)
        qWarning("X key grab: the X server refused a request (error %d)", error);
    // The server is gone (the session ends): its socket stays readable for ever.
    if (X11OwnDisplay::isLost(m_display) && m_notifier)
        m_notifier->setEnabled(false);
}

void X11KeyGrabber::drainEvents()
{
    while (m_display && XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            readModifierMap();
            continue;
        }
        if (event.type == KeyPress || event.type == KeyRelease) {
            const int native = static_cast<int>(event.xkey.keycode);
            Event out{event.type == KeyPress ? EventType::keyDown : EventType::keyUp,
                      KeyCodeTable::macKeyCode(static_cast<quint8>(native)), fromX(event.xkey.state), native};
            if (m_handler)
                m_handler(out);
            continue;
        }
        if (event.type == GenericEvent && event.xcookie.extension == m_xiOpcode
            && XGetEventData(m_display, &event.xcookie)) {
            const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
            const int type = event.xcookie.evtype;
            const bool repeat = raw->flags & XIKeyRepeat;
            if (m_watched && raw->detail == *m_watched && !repeat
                && (type == XI_RawKeyPress || type == XI_RawKeyRelease)) {
                Event out{type == XI_RawKeyPress ? EventType::watchedDown : EventType::watchedUp,
                          KeyCodeTable::macKeyCode(static_cast<quint8>(raw->detail)), 0, raw->detail};
                // Asked at each press: the layout may have changed since the watch began.
                const KeySym sym = XkbKeycodeToKeysym(m_display, static_cast<KeyCode>(raw->detail), 0, 0);
                out.altGr = sym == XK_ISO_Level3_Shift || sym == XK_Mode_switch;
                XFreeEventData(m_display, &event.xcookie);
                if (m_handler)
                    m_handler(out);
                continue;
            }
            XFreeEventData(m_display, &event.xcookie);
        }
    }
}
