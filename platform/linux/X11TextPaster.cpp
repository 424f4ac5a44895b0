#include "platform/linux/X11TextPaster.h"

#include "platform/Scheduler.h"
#include "platform/SharedInstance.h"
#include "platform/linux/ProcessTerminal.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QSocketNotifier>

// Xlib's macros (None, KeyPress, ...) come after every Qt header.
#include "platform/linux/X11ErrorTrap.h"
#include "platform/linux/X11KeyboardState.h"
#include "platform/linux/X11WindowQueries.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::chrono::milliseconds kModifierPoll{10};

SharedInstance<TextPaster> installed;

} // namespace

QString X11TextPaster::chordName(Chord chord)
{
    switch (chord) {
    case Chord::controlV: return QStringLiteral("Ctrl+V");
    case Chord::controlShiftV: return QStringLiteral("Ctrl+Shift+V");
    case Chord::shiftInsert: return QStringLiteral("Shift+Insert");
    }
    return {};
}

TextPaster& TextPaster::shared()
{
    static X11TextPaster x11;
    return installed.get(x11);
}

void TextPaster::setShared(TextPaster* paster) { installed.set(paster); }

struct X11TextPaster::Press {
    Chord chord = Chord::controlV;
    bool fromPrimary = false;
    std::vector<int> modifiers; // pressed in order, let go in reverse
    int key = 0;
    std::vector<int> modifierCodes; // the server's modifier keys, for the check of held ones
    std::function<void(const PasteResult&)> done;
    void finish(bool posted) const { done({posted, chordName(chord)}); }
};

// While this client's window owns PRIMARY: with the paste's text until the
// window has read it, then with the user's.
struct X11TextPaster::PrimaryLoan {
    std::optional<QByteArray> userText; // UTF-8; none: PRIMARY had no owner, or no text to be read
    bool returned = false; // the user's text is served again
};

// A paste looked up ahead for the target's window.
struct X11TextPaster::Prepared {
    unsigned long window = 0;
    Press press;
};

X11TextPaster::X11TextPaster(Scheduler* scheduler)
    : m_scheduler(scheduler)
{
}

X11TextPaster::~X11TextPaster() = default;

Scheduler& X11TextPaster::scheduler() const { return m_scheduler ? *m_scheduler : Scheduler::shared(); }

const QStringList& X11TextPaster::terminalClasses()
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

const QStringList& X11TextPaster::primaryPasteClasses()
{
    static const QStringList names = {
        QStringLiteral("xterm"), QStringLiteral("uxterm"), QStringLiteral("urxvt"), QStringLiteral("rxvt"),
        QStringLiteral("eterm"), QStringLiteral("aterm"),  QStringLiteral("mrxvt"),
    };
    return names;
}

const QStringList& X11TextPaster::shiftInsertClasses()
{
    static const QStringList names = {QStringLiteral("emacs")};
    return names;
}

X11TextPaster::Paste X11TextPaster::pasteFor(const QString& instance, const QString& windowClass, bool holdsTerminal)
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

void X11TextPaster::setClipboardText(const QString& text)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    m_text = text;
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
    if (!display || !target.windowId || !X11WindowQueries::hasWindowManager(display) || !X11WindowQueries::exists(display, Window(target.windowId)))
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(target.windowId);
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2; // a pager's request: the window manager does not second-guess it
    event.xclient.data.l[1] = CurrentTime;
    // Followed from before the window manager moves the focus: a focus that
    // arrives while another client holds the keyboard says so only then.
    watchFocus(display, target.windowId);
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
    return true;
}

bool X11TextPaster::hasXTest(Display* display)
{
    // Asked once per connection: the answer is a round trip to the server.
    if (!m_hasXTest) {
        int event = 0, error = 0, major = 0, minor = 0;
        m_hasXTest = XTestQueryExtension(display, &event, &error, &major, &minor) != 0;
    }
    return *m_hasXTest;
}

std::vector<int> X11TextPaster::heldModifiers(Display* display, const std::vector<int>& modifierCodes)
{
    const std::vector<int> down = X11KeyboardState::keysDown(display);
    std::vector<int> held;
    for (const int code : modifierCodes) {
        if (std::binary_search(down.begin(), down.end(), code))
            held.push_back(code);
    }
    return held;
}

namespace {
// The key codes the server counts as modifiers (lock keys aside), each once.
std::vector<int> modifierKeycodes(Display* display)
{
    std::vector<int> codes;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map)
        return codes;
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
        const int code = map->modifiermap[i];
        if (code && std::find(codes.begin(), codes.end(), code) == codes.end())
            codes.push_back(code);
    }
    XFreeModifiermap(map);
    return codes;
}
} // namespace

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

X11TextPaster::Paste X11TextPaster::pasteForWindow(Display* display, unsigned long receiver)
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
            return pasteFor(names->first, names->second, terminal);
        }
        const std::optional<Window> parent = gone ? std::nullopt : X11WindowQueries::parentOf(display, window);
        if (!parent)
            break;
        window = *parent;
    }
    return {};
}

std::optional<X11TextPaster::Press> X11TextPaster::pressFor(Display* display, unsigned long receiver) const
{
    Press press;
    if (!receiver) {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        receiver = focus == PointerRoot ? 0 : focus;
    }
    const Paste paste = receiver ? pasteForWindow(display, Window(receiver)) : Paste{};
    press.chord = paste.chord;
    press.fromPrimary = paste.fromPrimary;
    const int control = XKeysymToKeycode(display, XK_Control_L);
    const int shift = XKeysymToKeycode(display, XK_Shift_L);
    switch (press.chord) {
    case Chord::controlV: press.modifiers = {control}; break;
    case Chord::controlShiftV: press.modifiers = {control, shift}; break;
    case Chord::shiftInsert: press.modifiers = {shift}; break;
    }
    press.key = XKeysymToKeycode(display, press.chord == Chord::shiftInsert ? XK_Insert : XK_v);
    if (!press.key || std::find(press.modifiers.begin(), press.modifiers.end(), 0) != press.modifiers.end())
        return std::nullopt;
    press.modifierCodes = modifierKeycodes(display);
    return press;
}

namespace {
// XKB's events waiting on the connection, oldest first.
template<typename Each>
void readKeyboardEvents(Display* display, int xkbEvent, Each each)
{
    XEventsQueued(display, QueuedAfterReading); // what has arrived, without asking the server
    XEvent event;
    while (XCheckTypedEvent(display, xkbEvent, &event))
        each(reinterpret_cast<const XkbEvent&>(event));
}
} // namespace

void X11TextPaster::followModifiers(Display* display)
{
    m_keyboardState.reset();
    if (!m_xkbEvent) {
        int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        m_xkbEvent = XkbQueryExtension(display, &opcode, &event, &error, &major, &minor) ? event : -1;
    }
    if (*m_xkbEvent < 0)
        return;
    XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbModifierBaseMask, XkbModifierBaseMask);
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) {
        stopFollowingModifiers(display);
        return;
    }
    // Events queued before the state's answer are older than it.
    readKeyboardEvents(display, *m_xkbEvent, [](const XkbEvent&) {});
    m_keyboardState = X11KeyboardState(state.mods, state.base_mods, state.latched_mods, state.locked_mods, state.group);
}

std::optional<bool> X11TextPaster::followedModifiersDown(Display* display)
{
    if (!m_keyboardState)
        return std::nullopt;
    readKeyboardEvents(display, *m_xkbEvent, [this](const XkbEvent& event) {
        if (event.any.xkb_type == XkbStateNotify)
            m_keyboardState = X11KeyboardState(event.state.mods, event.state.base_mods, event.state.latched_mods,
                                               event.state.locked_mods, event.state.group);
    });
    return m_keyboardState->anyDown();
}

void X11TextPaster::stopFollowingModifiers(Display* display)
{
    if (!m_xkbEvent || *m_xkbEvent < 0)
        return;
    m_keyboardState.reset();
    // Unread events would pile up on the server for a connection nobody reads.
    XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbModifierBaseMask, 0);
    XFlush(display);
    readKeyboardEvents(display, *m_xkbEvent, [](const XkbEvent&) {});
}

void X11TextPaster::preparePaste(const std::optional<FrontmostApplication>& target)
{
    m_prepared.reset();
    Display* display = m_connection.get();
    if (!display || !hasXTest(display))
        return;
    followModifiers(display);
    if (!target || !target->windowId || !X11WindowQueries::exists(display, Window(target->windowId))) {
        stopWatchingFocus(display);
        return;
    }
    watchFocus(display, target->windowId);
    if (std::optional<Press> press = pressFor(display, target->windowId))
        m_prepared = std::make_unique<Prepared>(Prepared{target->windowId, std::move(*press)});
}

void X11TextPaster::postPaste(const std::optional<FrontmostApplication>& target, std::function<void(const PasteResult&)> done)
{
    Display* display = m_connection.get();
    if (!display || !hasXTest(display)) {
        done({});
        return;
    }
    // Keys let go since the paste was prepared are known from their events:
    // with none down, the keys are pressed without a round trip first.
    followedModifiersDown(display);
    // What the events said up to now, for the paste's log line.
    const std::optional<X11KeyboardState> before = m_keyboardState;
    stopFollowingModifiers(display);
    const std::unique_ptr<Prepared> prepared = std::move(m_prepared);
    std::optional<Press> found;
    if (prepared && target && prepared->window == target->windowId) {
        found = prepared->press;
    } else {
        // The keys go to the focused window; the saved target tells when it still exists.
        const bool targetExists = target && target->windowId && X11WindowQueries::exists(display, Window(target->windowId));
        found = pressFor(display, targetExists ? target->windowId : 0);
    }
    if (!found) {
        stopWatchingFocus(display);
        done({});
        return;
    }
    auto press = std::make_shared<Press>(std::move(*found));
    press->done = std::move(done);
    if (press->fromPrimary) {
        savePrimary(press, before);
        return;
    }
    proceed(press, before);
}

void X11TextPaster::proceed(std::shared_ptr<Press> press, const std::optional<X11KeyboardState>& before, bool stale)
{
    Display* display = m_connection.get();
    const std::optional<bool> followedDown = before && !stale ? std::optional<bool>(before->anyDown()) : std::nullopt;
    const bool held = keyboardHeldElsewhere(display);
    note(QStringLiteral("Paste: keyboard before the keys: %1; %2")
             .arg(before ? before->describe() : QStringLiteral("not followed"),
                  !m_focusWatched ? QStringLiteral("the target's focus not watched")
                  : held          ? QStringLiteral("another client holds it")
                                  : QStringLiteral("no other client holds it")));
    if (held) {
        waitForKeyboard(press);
        return;
    }
    if (followedDown == false) {
        pressChord(press);
        return;
    }
    waitForModifiers(press);
}

void X11TextPaster::watchFocus(Display* display, unsigned long window)
{
    if (m_focusWatched == window)
        return;
    stopWatchingFocus(display);
    // Another client's selection on the window is its own: this one adds to none.
    X11ErrorTrap trap(display);
    XSelectInput(display, Window(window), FocusChangeMask);
    if (trap.sync() == Success) {
        m_focusWatched = window;
        m_keyboardHeld = false;
    }
}

void X11TextPaster::stopWatchingFocus(Display* display)
{
    if (!m_focusWatched)
        return;
    const Window window = Window(m_focusWatched);
    m_focusWatched = 0;
    m_keyboardHeld = false;
    {
        X11ErrorTrap trap(display); // the window may be gone
        XSelectInput(display, window, NoEventMask);
        trap.sync();
    }
    XEvent event;
    while (XCheckTypedWindowEvent(display, window, FocusIn, &event) || XCheckTypedWindowEvent(display, window, FocusOut, &event)) {
    }
}

namespace {
Bool isFocusEventOf(Display*, XEvent* event, XPointer window)
{
    return (event->type == FocusIn || event->type == FocusOut)
        && event->xfocus.window == *reinterpret_cast<const Window*>(window);
}
} // namespace

bool X11TextPaster::keyboardHeldElsewhere(Display* display)
{
    if (!m_focusWatched)
        return false;
    XEventsQueued(display, QueuedAfterReading); // what has arrived, without asking the server
    Window window = Window(m_focusWatched);
    XEvent event;
    while (XCheckIfEvent(display, &event, isFocusEventOf, reinterpret_cast<XPointer>(&window))) {
        const XFocusChangeEvent& focus = event.xfocus;
        // Pointer-root focus passing by, and a grab by the window's own child, leave the keys with the target.
        if (focus.detail == NotifyPointer || focus.detail == NotifyPointerRoot || focus.detail == NotifyDetailNone
            || (event.type == FocusOut && focus.detail == NotifyInferior))
            continue;
        if (event.type == FocusOut && focus.mode == NotifyGrab)
            m_keyboardHeld = true; // taken while the target had it
        else if (event.type == FocusIn)
            m_keyboardHeld = focus.mode == NotifyWhileGrabbed; // given to the target while taken, or back
    }
    return m_keyboardHeld;
}

void X11TextPaster::pollUntil(std::shared_ptr<Press> press, int pollsLeft, const std::function<bool(Display*)>& settled,
                              const std::function<void(Display*, bool)>& then)
{
    Display* display = m_connection.get();
    if (!display) {
        press->finish(false);
        return;
    }
    const bool ready = settled(display);
    if (!ready && pollsLeft > 0) {
        scheduler().schedule(kModifierPoll, m_alive.guard([this, press, pollsLeft, settled, then] {
            pollUntil(press, pollsLeft - 1, settled, then);
        }));
        return;
    }
    then(display, ready);
}

// The keys wait (bounded) for the hold to end: posted meanwhile they would
// reach the holder (a menu, a locker's field) and the target would get nothing.
// Still held at the end: no key at all, and the paste reports so.
void X11TextPaster::waitForKeyboard(std::shared_ptr<Press> press)
{
    pollUntil(press, int(kKeyboardGrabWait / kModifierPoll),
              [this](Display* display) { return !keyboardHeldElsewhere(display); },
              [this, press](Display* display, bool released) {
                  if (released) {
                      waitForModifiers(press);
                      return;
                  }
                  note(QStringLiteral("Paste: another client kept the keyboard; no key posted"));
                  stopWatchingFocus(display);
                  // The message tells the user to press the chord: a terminal's
                  // Shift+Insert reads PRIMARY, so it holds the text for that press.
                  if (press->fromPrimary) {
                      lendPrimary(display);
                      XFlush(display);
                  }
                  press->finish(false);
              });
}

// Alt still held from the shortcut would turn Ctrl+V into Ctrl+Alt+V: wait
// (bounded) for the user to let go, then let go of what is still held. Not
// pressed again afterwards: the hold-to-talk key coming back down would read
// as a new press.
void X11TextPaster::waitForModifiers(std::shared_ptr<Press> press)
{
    pollUntil(press, int(kModifierReleaseWait / kModifierPoll),
              [press](Display* display) { return heldModifiers(display, press->modifierCodes).empty(); },
              [this, press](Display* display, bool letGo) {
                  if (!letGo) {
                      const std::vector<int> held = heldModifiers(display, press->modifierCodes);
                      note(QStringLiteral("Paste: letting go of modifier keys still down: %1").arg(X11KeyboardState::codeList(held)));
                      for (const int code : held)
                          XTestFakeKeyEvent(display, unsigned(code), False, CurrentTime);
                  }
                  pressChord(press);
              });
}

QString X11TextPaster::keysDownFile()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? QString() : runtime + QStringLiteral("/orvane-paste-keys");
}

namespace {
// "<display>\n<key code> <key code> ...\n": the keys of a burst on its way.
// Plain calls on a file in memory (the runtime directory), no sync.
bool writeKeysDown(const QString& path, const QByteArray& display, const std::vector<int>& codes)
{
    if (path.isEmpty())
        return false;
    QByteArray text = display + '\n';
    for (const int code : codes)
        text += QByteArray::number(code) + ' ';
    text += '\n';
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
    return ok;
}
} // namespace

void X11TextPaster::releaseKeysLeftDown()
{
    const QString path = keysDownFile();
    if (path.isEmpty())
        return;
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    Display* display = m_connection.get();
    if (!display || n <= 0)
        return;
    const QList<QByteArray> lines = QByteArray(buffer, int(n)).split('\n');
    // Another display's keys are that display's business.
    if (lines.size() < 2 || lines[0] != QByteArray(DisplayString(display)))
        return;
    ::unlink(name.constData());
    if (!hasXTest(display))
        return;
    const std::vector<int> down = X11KeyboardState::keysDown(display);
    std::vector<int> released;
    for (const QByteArray& field : lines[1].split(' ')) {
        bool ok = false;
        const int code = field.toInt(&ok);
        if (!ok || !std::binary_search(down.begin(), down.end(), code))
            continue;
        XTestFakeKeyEvent(display, unsigned(code), False, CurrentTime);
        released.push_back(code);
    }
    XFlush(display);
    note(QStringLiteral("Paste: let go of keys a former run left down: %1").arg(X11KeyboardState::codeList(released)));
}

void X11TextPaster::pressChord(std::shared_ptr<Press> press)
{
    Display* display = m_connection.get();
    note(QStringLiteral("Paste: pressing %1 as key codes %2 then %3")
             .arg(chordName(press->chord), X11KeyboardState::codeList(press->modifiers))
             .arg(press->key));
    if (press->fromPrimary)
        lendPrimary(display);
    // Down and up in one write to the server: a key the user types meanwhile
    // cannot arrive with the chord's modifiers, and once the write is out no
    // end of this process leaves them down. Until then the file names them.
    std::vector<int> codes = press->modifiers;
    codes.push_back(press->key);
    const QString marker = keysDownFile();
    const bool marked = writeKeysDown(marker, QByteArray(DisplayString(display)), codes);
    for (const int modifier : press->modifiers)
        XTestFakeKeyEvent(display, unsigned(modifier), True, CurrentTime);
    XTestFakeKeyEvent(display, unsigned(press->key), True, CurrentTime);
    XTestFakeKeyEvent(display, unsigned(press->key), False, CurrentTime);
    for (auto modifier = press->modifiers.rbegin(); modifier != press->modifiers.rend(); ++modifier)
        XTestFakeKeyEvent(display, unsigned(*modifier), False, CurrentTime);
    XFlush(display);
    if (marked)
        ::unlink(QFile::encodeName(marker).constData());
    stopWatchingFocus(display);
    note(QStringLiteral("Paste: keys pressed and let go: %1").arg(X11KeyboardState::describeServer(display, m_xkbEvent && *m_xkbEvent >= 0)));
    scheduler().scheduleExactly(kKeyGap, m_alive.guard([press] { press->finish(true); }));
    if (press->fromPrimary)
        servePrimary(int(kPrimaryReadWait / kModifierPoll));
}

unsigned long X11TextPaster::selectionWindow(Display* display)
{
    if (!m_selectionWindow) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        m_selectionWindow = XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, InputOnly,
                                          CopyFromParent, CWOverrideRedirect, &attributes);
        // Requests for the selection are answered as they come, from the main loop.
        m_selectionRequests = std::make_unique<QSocketNotifier>(ConnectionNumber(display), QSocketNotifier::Read);
        QObject::connect(m_selectionRequests.get(), &QSocketNotifier::activated, m_selectionRequests.get(),
                         [this] {
                             if (Display* d = m_connection.get())
                                 serveSelection(d);
                         });
    }
    return m_selectionWindow;
}

namespace {
Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }
} // namespace

// The user's PRIMARY text is asked for (bounded) before it is lent: it is
// given back once the window has read the paste.
void X11TextPaster::savePrimary(std::shared_ptr<Press> press, std::optional<X11KeyboardState> before)
{
    Display* display = m_connection.get();
    const Window window = Window(selectionWindow(display));
    serveSelection(display);
    const Window owner = XGetSelectionOwner(display, XA_PRIMARY);
    if (m_primaryLoan && owner == window) {
        // Still this client's: the user's text is known already.
        proceed(press, before);
        return;
    }
    m_primaryLoan = std::make_unique<PrimaryLoan>();
    if (owner == None) {
        proceed(press, before);
        return;
    }
    XConvertSelection(display, XA_PRIMARY, atom(display, "UTF8_STRING"), atom(display, "ORVANE_USER_PRIMARY"), window, CurrentTime);
    XFlush(display);
    pollUntil(
        press, int(kPrimarySaveWait / kModifierPoll),
        [this, window](Display* d) {
            XEventsQueued(d, QueuedAfterFlush);
            XEvent event;
            if (!XCheckTypedWindowEvent(d, window, SelectionNotify, &event))
                return false;
            if (m_primaryLoan && event.xselection.property != None) {
                Atom type = None;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char* data = nullptr;
                X11ErrorTrap trap(d);
                XGetWindowProperty(d, window, event.xselection.property, 0, 1 << 18, True, AnyPropertyType, &type, &format,
                                   &count, &after, &data);
                // Text in one piece only (no INCR transfer, nothing cut off).
                if (trap.sync() == Success && data && format == 8 && after == 0
                    && (type == atom(d, "UTF8_STRING") || type == XA_STRING)) {
                    const QByteArray bytes(reinterpret_cast<const char*>(data), int(count));
                    m_primaryLoan->userText = type == XA_STRING ? QString::fromLatin1(bytes).toUtf8() : bytes;
                }
                if (data)
                    XFree(data);
            }
            return true;
        },
        [this, press, before](Display*, bool answered) {
            if (!answered)
                note(QStringLiteral("Paste: the selection's owner did not give its text in time; it is not given back"));
            // Keys may have gone down meanwhile: asked of the server again.
            proceed(press, before, true);
        });
}

void X11TextPaster::lendPrimary(Display* display)
{
    if (!m_primaryLoan)
        m_primaryLoan = std::make_unique<PrimaryLoan>();
    m_primaryLoan->returned = false;
    XSetSelectionOwner(display, XA_PRIMARY, Window(selectionWindow(display)), CurrentTime);
}

namespace {
// One answer to a window asking for PRIMARY; whether it got the text.
// `text` none: this client no longer holds a selection, the request is refused.
bool answerSelectionRequest(Display* display, const XSelectionRequestEvent& request, const std::optional<QByteArray>& text)
{
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    const Atom property = request.property != None ? request.property : request.target; // clients of old
    const Atom utf8 = atom(display, "UTF8_STRING");
    const long room = std::max(XExtendedMaxRequestSize(display), XMaxRequestSize(display)) * 4 - 256;
    bool gotText = false;
    X11ErrorTrap trap(display); // the asking window may have gone
    if (request.selection != XA_PRIMARY || !text) {
    } else if (request.target == atom(display, "TARGETS")) {
        const Atom targets[] = {atom(display, "TARGETS"), utf8, XA_STRING, atom(display, "TEXT")};
        XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(targets), int(std::size(targets)));
        reply.property = property;
    } else if ((request.target == utf8 || request.target == atom(display, "TEXT") || request.target == XA_STRING)
               && text->size() < room) {
        const bool latin1 = request.target == XA_STRING;
        const QByteArray bytes = latin1 ? QString::fromUtf8(*text).toLatin1() : *text;
        XChangeProperty(display, request.requestor, property, latin1 ? XA_STRING : utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.constData()), int(bytes.size()));
        reply.property = property;
        gotText = true;
    }
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    return trap.sync() == Success && gotText;
}
} // namespace

void X11TextPaster::serveSelection(Display* display)
{
    if (!m_selectionWindow)
        return;
    const Window window = Window(m_selectionWindow);
    XEventsQueued(display, QueuedAfterReading);
    XEvent event;
    while (XCheckTypedWindowEvent(display, window, SelectionClear, &event))
        m_primaryLoan.reset(); // another program's selection, the user's newer one
    bool read = false;
    while (XCheckTypedWindowEvent(display, window, SelectionRequest, &event)) {
        const bool lent = m_primaryLoan && !m_primaryLoan->returned;
        const std::optional<QByteArray> text = !m_primaryLoan ? std::nullopt
                                               : lent         ? std::optional<QByteArray>(m_text.toUtf8())
                                                              : m_primaryLoan->userText;
        if (answerSelectionRequest(display, event.xselectionrequest, text) && lent)
            read = true;
    }
    XFlush(display);
    if (read)
        returnPrimary(display);
}

// Answers the window's requests for the lent PRIMARY; gives the user's
// selection back once the text was read, or at the end of the wait.
void X11TextPaster::servePrimary(int pollsLeft)
{
    Display* display = m_connection.get();
    if (!display || !m_primaryLoan || m_primaryLoan->returned)
        return;
    serveSelection(display);
    if (!m_primaryLoan || m_primaryLoan->returned)
        return;
    if (pollsLeft <= 0) {
        note(QStringLiteral("Paste: the window did not read the PRIMARY selection"));
        returnPrimary(display);
        return;
    }
    scheduler().schedule(kModifierPoll, m_alive.guard([this, pollsLeft] { servePrimary(pollsLeft - 1); }));
}

// The user's text is served from here on, as long as no other program takes
// PRIMARY; with none before, PRIMARY is left empty as it was.
void X11TextPaster::returnPrimary(Display* display)
{
    if (!m_primaryLoan)
        return;
    if (m_primaryLoan->userText) {
        m_primaryLoan->returned = true;
        return;
    }
    m_primaryLoan.reset();
    if (XGetSelectionOwner(display, XA_PRIMARY) == Window(m_selectionWindow))
        XSetSelectionOwner(display, XA_PRIMARY, None, CurrentTime);
    XFlush(display);
}
