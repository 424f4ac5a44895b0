/*
 * Keeps the shared key labels in step with the X server's keyboard layout, from a thread of its
 * own. The constructor opens a private Xlib connection, asks XKB for keymap and group-change
 * events, makes a wake pipe and starts Thread::run. Thread::run fills KeyLabels once, then refills
 * it after each batch of events that holds an XKB event or a MappingNotify. The destructor writes
 * one byte to the pipe so the thread's poll returns, then joins it. Once started, the thread alone
 * uses and closes the display.
 */
#include "platform/KeyboardLayoutFollower.h"
#include "platform/x11/X11OwnDisplay.h"

#include "Shared/KeyCodeTable.h"
#include "Shared/KeyLabels.h"

#include <QHash>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include <xkbcommon/xkbcommon.h>
// Xlib's macros come after every Qt header.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

// Dead keys print their accent; they have no character of their own.
QString deadKeyAccent(KeySym sym)
{
    switch (sym) {
    case XK_dead_grave: return QStringLiteral("`");
    case XK_dead_acute: return QStringLiteral("\u00B4");
    case XK_dead_circumflex: return QStringLiteral("^");
    case XK_dead_tilde: return QStringLiteral("~");
    case XK_dead_macron: return QStringLiteral("\u00AF");
    case XK_dead_breve: return QStringLiteral("\u02D8");
    case XK_dead_abovedot: return QStringLiteral("\u02D9");
    case XK_dead_diaeresis: return QStringLiteral("\u00A8");
    case XK_dead_abovering: return QStringLiteral("\u00B0");
    case XK_dead_doubleacute: return QStringLiteral("\u02DD");
    case XK_dead_caron: return QStringLiteral("\u02C7");
    case XK_dead_cedilla: return QStringLiteral("\u00B8");
    case XK_dead_ogonek: return QStringLiteral("\u02DB");
    default: return {};
    }
}

// A keysym with no Unicode equivalent converts to 0, so it falls under the control check below and
// gets an empty label too.
QString characterOf(KeySym sym)
{
    if (const QString accent = deadKeyAccent(sym); !accent.isEmpty())
        return accent;
    const char32_t code = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(sym));
    // Control characters (Tab, Return ...) are not printed on a key.
    if (code < 0x20 || code == 0x7F)
        return {};
    return QString::fromUcs4(&code, 1);
}

// Level 1 of each character key in the active group, as the server has it now.
QHash<quint16, QString> readLabels(Display* display)
{
    QHash<quint16, QString> labels;
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success)
        return labels;
    XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb)
        return labels;
    // Every character key gets an entry. It is an empty string when its X code is unknown, out of
    // the map's range, or has no symbols in the group.
    for (const quint16 key : KeyCodeTable::characterKeys()) {
        const std::optional<quint8> x = KeyCodeTable::xKeyCode(key);
        QString label;
        if (x && *x >= xkb->min_key_code && *x <= xkb->max_key_code) {
            const int groups = XkbKeyNumGroups(xkb, *x);
            // The active group is taken modulo the key's own group count, so a key with fewer
            // groups wraps: group 2 on a two-group key reads group 0. The width check makes sure
            // level 0 exists before it is read.
            if (groups > 0 && XkbKeyGroupWidth(xkb, *x, state.group % groups) > 0)
                label = characterOf(XkbKeySymEntry(xkb, *x, 0, state.group % groups));
        }
        labels.insert(key, label);
    }
    XkbFreeKeyboard(xkb, 0, True);
    return labels;
}

} // namespace

// wake[0] is polled by run and wake[1] is written by the destructor. A byte there is the only way
// the loop is told to stop.
struct KeyboardLayoutFollower::Thread {
    int wake[2] = {-1, -1};
    std::thread thread;

    void run(Display* display, int xkbEvent)
    {
        KeyLabels& labels = KeyLabels::instance();
        labels.replace(readLabels(display));
        const int fd = ConnectionNumber(display);
        // Requests are flushed first. The loop polls only when Xlib's queue is empty, because
        // events Xlib has already read into its buffer would not make the socket readable again.
        for (;;) {
            XFlush(display);
            if (XPending(display) == 0) {
                pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
                // A signal interrupting the poll is retried. Any other poll failure ends the
                // thread.
                if (poll(fds, 2, -1) < 0) {
                    if (errno == EINTR)
                        continue;
                    break;
                }
                if (fds[1].revents)
                    break;
                if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
                    break;
            }
            // Once the server is gone, the loop ends rather than reading from a dead connection.
            if (X11OwnDisplay::isLost(display))
                break;
            bool changed = false;
            // Everything queued is drained, and the labels are read once per batch however many
            // events arrived.
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == xkbEvent)
                    changed = true;
                else if (event.type == MappingNotify) {
                    // This updates this connection's cached core mapping before the labels are
                    // read again.
                    XRefreshKeyboardMapping(&event.xmapping);
                    changed = true;
                }
            }
            if (changed)
                labels.replace(readLabels(display));
        }
        X11OwnDisplay::close(display);
    }
};

KeyboardLayoutFollower::KeyboardLayoutFollower(const QByteArray& displayName)
{
    // Any failure below returns with m_thread empty, so the destructor has nothing to stop.
    KeyLabels::instance(); // made on this (the main) thread
    Display* display = X11OwnDisplay::open(displayName.isEmpty() ? nullptr : displayName.constData());
    if (!display)
        return;
    int opcode = 0, xkbEvent = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &xkbEvent, &error, &major, &minor)) {
        X11OwnDisplay::close(display);
        return;
    }
    // A new keymap (setxkbmap), a changed one, and a switch of group; not every modifier press.
    const unsigned long keymap = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    // StateNotify is in the affected set but not selected here. The next call turns it on for
    // group changes only, so modifier presses wake nothing.
    XkbSelectEvents(display, XkbUseCoreKbd, keymap | XkbStateNotifyMask, keymap);
    XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
    auto thread = std::make_unique<Thread>();
    if (pipe2(thread->wake, O_CLOEXEC) != 0) {
        X11OwnDisplay::close(display);
        return;
    }
    // The Thread lives at one heap address while the unique_ptr moves into m_thread, so the raw
    // pointer the lambda holds stays valid until the join.
    Thread* raw = thread.get();
    raw->thread = std::thread([raw, display, xkbEvent] { raw->run(display, xkbEvent); });
    m_thread = std::move(thread);
}

KeyboardLayoutFollower::~KeyboardLayoutFollower()
{
    if (!m_thread)
        return;
    const char byte = 0;
    (void)!write(m_thread->wake[1], &byte, 1);
    // The join comes before the pipe is closed, so the thread never polls a closed descriptor.
    m_thread->thread.join();
    close(m_thread->wake[0]);
    close(m_thread->wake[1]);
}
