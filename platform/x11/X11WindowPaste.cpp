#include "platform/x11/X11WindowPaste.h"

#include "platform/posix/ProcessTerminal.h"

// Xlib's macros (None, KeyPress, ...) come after every Qt header.
#include "platform/x11/X11ErrorTrap.h"
#include "platform/x11/X11WindowQueries.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

QString X11WindowPaste::chordName(Chord chord)
{
    switch (chord) {
    case Chord::controlV: return QStringLiteral("Ctrl+V");
    case Chord::controlShiftV: return QStringLiteral("Ctrl+Shift+V");
    case Chord::shiftInsert: return QStringLiteral("Shift+Insert");
    }
    return {};
}

const QStringList& X11WindowPaste::terminalClasses()
{
    static const QStringList names = {
        QStringLiteral("gnome-terminal"), QStringLiteral("konsole"),   QStringLiteral("kitty"),
        QStringLiteral("alacritty"),      QStringLiteral("foot"),      QStringLiteral("wezterm"),
        QStringLiteral("terminator"),     QStringLiteral("tilix"),     QStringLiteral("st"),
        QStringLiteral("xfce4-terminal"), QStringLiteral("qterminal"), QStringLiteral("lxterminal"),
        QStringLiteral("mate-terminal"),  QStringLiteral("sakura"),    QStringLiteral("terminology"),
        QStringLiteral("guake"),          QStringLiteral("tilda"),     QStringLiteral("cool-retro-term"),
        QStringLiteral("kgx"),            QStringLiteral("console"),   QStringLiteral("yakuake"),
        QStringLiteral("roxterm"),        QStringLiteral("termite"),   QStringLiteral("terminix"),
        QStringLiteral("deepin-terminal"), QStringLiteral("ptyxis"),   QStringLiteral("blackbox"),
        QStringLiteral("hyper"),          QStringLiteral("terminal"),  QStringLiteral("x-terminal-emulator"),
    };
    return names;
}

const QStringList& X11WindowPaste::primaryPasteClasses()
{
    static const QStringList names = {
        QStringLiteral("xterm"), QStringLiteral("uxterm"), QStringLiteral("urxvt"), QStringLiteral("rxvt"),
        QStringLiteral("eterm"), QStringLiteral("aterm"),  QStringLiteral("mrxvt"),
    };
    return names;
}

const QStringList& X11WindowPaste::shiftInsertClasses()
{
    static const QStringList names = {QStringLiteral("emacs")};
    return names;
}

X11WindowPaste X11WindowPaste::forClass(const QString& instance, const QString& windowClass, bool holdsTerminal)
{
    const auto names = [](QString name, const QStringList& family) {
        // "org.wezfurlong.wezterm", "st-256color", "gnome-terminal-server", "rxvt-unicode" name the same programs.
        name = name.toLower().section(QLatin1Char('.'), -1);
        for (const QString& terminal : family) {
            if (name == terminal || name.startsWith(terminal + QLatin1Char('-')))
                return true;
        }
        return false;
    };
    for (const QString& name : {instance, windowClass}) {
        if (names(name, primaryPasteClasses()))
            return {Chord::shiftInsert, true};
        if (names(name, shiftInsertClasses()))
            return {Chord::shiftInsert, false};
        if (names(name, terminalClasses()))
            return {Chord::controlShiftV, false};
    }
    // A terminal of no known name: Ctrl+V or Ctrl+Shift+V may type a control
    // character into its shell; Shift+Insert pastes PRIMARY in every one.
    if (holdsTerminal)
        return {Chord::shiftInsert, true};
    return {Chord::controlV, false};
}

namespace {
// The machine the window's program runs on is this one (or does not say).
bool runsHere(Display* display, Window window)
{
    XTextProperty machine{};
    X11ErrorTrap trap(display);
    const Status ok = XGetWMClientMachine(display, window, &machine);
    trap.sync();
    if (!ok || !machine.value)
        return true;
    const QByteArray name(reinterpret_cast<const char*>(machine.value), int(machine.nitems));
    XFree(machine.value);
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        return false;
    // One side may name the machine with its domain, the other without.
    const auto shortName = [](const QByteArray& full) { return full.split('.').value(0).toLower(); };
    return shortName(name) == shortName(QByteArray(host));
}
} // namespace

X11WindowPaste X11WindowPaste::forWindow(Display* display, unsigned long receiver)
{
    // WM_CLASS of the window or of its nearest ancestor that has one (the
    // focus may sit on a child of the application's top-level window).
    Window window = Window(receiver);
    const Window root = DefaultRootWindow(display);
    for (int depth = 0; window && window != root && depth < 16; ++depth) {
        bool gone = false;
        if (const auto names = X11WindowQueries::windowClass(display, window, &gone)) {
            // Only a process of this machine is looked up in /proc: a remote
            // client's number names some other process here.
            const auto pid = X11WindowQueries::item(display, window, "_NET_WM_PID", XA_CARDINAL);
            const bool terminal = pid && *pid > 0 && *pid < (1ul << 22) && runsHere(display, window)
                && ProcessTerminal::holdsTerminalMaster(qint64(*pid));
            return forClass(names->first, names->second, terminal);
        }
        const std::optional<Window> parent = gone ? std::nullopt : X11WindowQueries::parentOf(display, window);
        if (!parent)
            break;
        window = *parent;
    }
    return {};
}
