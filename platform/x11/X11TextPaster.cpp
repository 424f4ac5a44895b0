#include "platform/x11/X11TextPaster.h"
#include "platform/x11/PasteKeysRecord.h"

#include "platform/Scheduler.h"
#include "platform/SharedInstance.h"

#include <QClipboard>
#include <QGuiApplication>

// Xlib's macros (None, KeyPress, ...) come after every Qt header.
#include "platform/x11/X11ErrorTrap.h"
#include "platform/x11/X11KeyboardState.h"
#include "platform/x11/X11WindowQueries.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace {

constexpr std::chrono::milliseconds kModifierPoll{10};

SharedInstance<TextPaster> installed;

} // namespace

TextPaster& TextPaster::shared()
{
    static X11TextPaster x11;
    return installed.get(x11);
}

void TextPaster::setShared(TextPaster* paster) { installed.set(paster); }

struct X11TextPaster::Press {
    Paste paste;
    unsigned long window = 0; // the window the chord was chosen for; 0: none focused
    bool forTarget = false; // that window is the dictation's target, which can be brought back
    bool broughtBack = false; // the target was brought back once already
    std::vector<int> modifiers; // pressed in order, let go in reverse
    int key = 0;
    std::vector<int> modifierCodes; // the server's modifier keys, for the check of held ones
    std::function<void(const PasteResult&)> done;
    void finish(bool posted) const { done({posted, X11WindowPaste::chordName(paste.chord)}); }
};

// A paste looked up ahead for the target's window.
struct X11TextPaster::Prepared {
    unsigned long window = 0;
    Press press;
};

X11TextPaster::X11TextPaster(Scheduler* scheduler)
    : m_scheduler(scheduler)
    , m_primary(m_connection, scheduler, [this](const QString& line) { note(line); })
{
}

X11TextPaster::~X11TextPaster() = default;

Scheduler& X11TextPaster::scheduler() const { return m_scheduler ? *m_scheduler : Scheduler::shared(); }

void X11TextPaster::setClipboardText(const QString& text)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    m_primary.setText(text);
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
    return display && target.windowId && activateWindow(display, target.windowId);
}

bool X11TextPaster::activateWindow(Display* display, unsigned long window)
{
    if (!X11WindowQueries::hasWindowManager(display) || !X11WindowQueries::exists(display, Window(window)))
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window);
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2; // a pager's request: the window manager does not second-guess it
    event.xclient.data.l[1] = CurrentTime;
    // Followed from before the window manager moves the focus: a focus that
    // arrives while another client holds the keyboard says so only then.
    watchFocus(display, window);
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

std::vector<int> X11TextPaster::keysHeld(Display* display, const std::vector<int>& codes)
{
    const std::vector<int> down = X11KeyboardState::keysDown(display);
    std::vector<int> held;
    for (const int code : codes) {
        if (std::binary_search(down.begin(), down.end(), code))
            held.push_back(code);
    }
    return held;
}

void X11TextPaster::releaseKeys(Display* display, const std::vector<int>& codes)
{
    for (const int code : codes)
        XTestFakeKeyEvent(display, unsigned(code), False, CurrentTime);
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
    press.window = receiver;
    press.paste = receiver ? X11WindowPaste::forWindow(display, Window(receiver)) : Paste{};
    const int control = XKeysymToKeycode(display, XK_Control_L);
    const int shift = XKeysymToKeycode(display, XK_Shift_L);
    switch (press.paste.chord) {
    case Chord::controlV: press.modifiers = {control}; break;
    case Chord::controlShiftV: press.modifiers = {control, shift}; break;
    case Chord::shiftInsert: press.modifiers = {shift}; break;
    }
    press.key = XKeysymToKeycode(display, press.paste.chord == Chord::shiftInsert ? XK_Insert : XK_v);
    if (!press.key || std::find(press.modifiers.begin(), press.modifiers.end(), 0) != press.modifiers.end())
        return std::nullopt;
    press.modifierCodes = X11KeyboardState::modifierKeys(display);
    return press;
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
        found->forTarget = true;
    } else {
        // The keys go to the focused window; the saved target tells when it still exists.
        const bool targetExists = target && target->windowId && X11WindowQueries::exists(display, Window(target->windowId));
        found = pressFor(display, targetExists ? target->windowId : 0);
        if (found)
            found->forTarget = targetExists;
    }
    if (!found) {
        stopWatchingFocus(display);
        done({});
        return;
    }
    auto press = std::make_shared<Press>(std::move(*found));
    press->done = std::move(done);
    if (press->paste.fromPrimary) {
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
        pressInFocus(press);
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
                  leaveForTheUser(display, press);
              });
}

// Alt still held from the shortcut would turn Ctrl+V into Ctrl+Alt+V: wait
// (bounded) for the user to let go, then let go of what is still held. Not
// pressed again afterwards: the hold-to-talk key coming back down would read
// as a new press.
void X11TextPaster::waitForModifiers(std::shared_ptr<Press> press)
{
    pollUntil(press, int(kModifierReleaseWait / kModifierPoll),
              [press](Display* display) { return keysHeld(display, press->modifierCodes).empty(); },
              [this, press](Display* display, bool letGo) {
                  if (!letGo) {
                      const std::vector<int> held = keysHeld(display, press->modifierCodes);
                      note(QStringLiteral("Paste: letting go of modifier keys still down: %1").arg(X11KeyboardState::codeList(held)));
                      releaseKeys(display, held);
                  }
                  pressInFocus(press);
              });
}

void X11TextPaster::releaseKeysLeftDown()
{
    const QString path = PasteKeysRecord::path();
    if (path.isEmpty())
        return;
    const std::optional<QByteArray> record = PasteKeysRecord::read(path);
    if (!record)
        return;
    Display* display = m_connection.get();
    if (!display || record->isEmpty())
        return;
    // Another display's keys are that display's business.
    const std::optional<std::vector<int>> codes = PasteKeysRecord::codesFor(*record, QByteArray(DisplayString(display)));
    if (!codes)
        return;
    PasteKeysRecord::remove(path);
    if (!hasXTest(display))
        return;
    const std::vector<int> released = keysHeld(display, *codes);
    releaseKeys(display, released);
    XFlush(display);
    note(QStringLiteral("Paste: let go of keys a former run left down: %1").arg(X11KeyboardState::codeList(released)));
}

void X11TextPaster::pressChord(std::shared_ptr<Press> press)
{
    Display* display = m_connection.get();
    note(QStringLiteral("Paste: pressing %1 as key codes %2 then %3")
             .arg(X11WindowPaste::chordName(press->paste.chord), X11KeyboardState::codeList(press->modifiers))
             .arg(press->key));
    if (press->paste.fromPrimary)
        m_primary.lend(display, press->window);
    // Down and up in one write to the server: a key the user types meanwhile
    // cannot arrive with the chord's modifiers, and once the write is out no
    // end of this process leaves them down. Until then the file names them.
    std::vector<int> codes = press->modifiers;
    codes.push_back(press->key);
    const QString marker = PasteKeysRecord::path();
    QString refused;
    // Without the record the paste still goes: the burst is one write, and the text matters more.
    const bool marked = PasteKeysRecord::write(marker, QByteArray(DisplayString(display)), codes, &refused);
    if (!refused.isEmpty())
        note(QStringLiteral("Paste: record of the keys: %1%2").arg(refused, marked ? QString() : QStringLiteral("; pasting without it")));
    for (const int modifier : press->modifiers)
        XTestFakeKeyEvent(display, unsigned(modifier), True, CurrentTime);
    XTestFakeKeyEvent(display, unsigned(press->key), True, CurrentTime);
    XTestFakeKeyEvent(display, unsigned(press->key), False, CurrentTime);
    for (auto modifier = press->modifiers.rbegin(); modifier != press->modifiers.rend(); ++modifier)
        XTestFakeKeyEvent(display, unsigned(*modifier), False, CurrentTime);
    XFlush(display);
    if (marked)
        PasteKeysRecord::remove(marker);
    stopWatchingFocus(display);
    note(QStringLiteral("Paste: keys pressed and let go: %1").arg(X11KeyboardState::describeServer(display, m_xkbEvent && *m_xkbEvent >= 0)));
    // No key is held between the press and `done(true)`; the end is told from
    // the main loop, never inside the call that posted the keys.
    scheduler().scheduleExactly(std::chrono::milliseconds::zero(), m_alive.guard([press] { press->finish(true); }));
    if (press->paste.fromPrimary)
        m_primary.serve(int(kPrimaryReadWait / kModifierPoll), kModifierPoll);
}

// The user's PRIMARY text is asked for (bounded) before it is lent: it is
// given back once the window has read the paste.
void X11TextPaster::savePrimary(std::shared_ptr<Press> press, std::optional<X11KeyboardState> before)
{
    if (!m_primary.askUserText(m_connection.get())) {
        proceed(press, before);
        return;
    }
    pollUntil(
        press, int(kPrimarySaveWait / kModifierPoll), [this](Display* display) { return m_primary.takeUserText(display); },
        [this, press, before](Display*, bool answered) {
            if (!answered)
                note(QStringLiteral("Paste: the selection's owner did not give its text in time; it is not given back"));
            // Keys may have gone down meanwhile: asked of the server again.
            proceed(press, before, true);
        });
}

// The chord was chosen for one window: it goes nowhere else. The user may
// have switched windows since; the target is brought back once, and when the
// focus does not return in time no key is pressed and the paste says so.
void X11TextPaster::pressInFocus(std::shared_ptr<Press> press)
{
    Display* display = m_connection.get();
    if (!display || !press->window || X11WindowQueries::focusWithin(display, Window(press->window))) {
        pressChord(press);
        return;
    }
    if (!press->forTarget || press->broughtBack || !activateWindow(display, press->window)) {
        note(QStringLiteral("Paste: the focus left window 0x%1; no key posted").arg(press->window, 0, 16));
        leaveForTheUser(display, press);
        return;
    }
    press->broughtBack = true;
    note(QStringLiteral("Paste: the focus left window 0x%1; bringing it back").arg(press->window, 0, 16));
    pollUntil(press, int(kFocusReturnWait / kModifierPoll),
              [press](Display* display) { return X11WindowQueries::focusWithin(display, Window(press->window)); },
              [this, press](Display*, bool) { proceed(press, std::nullopt); });
}

// No key went: the message tells the user to press the chord. A terminal's
// Shift+Insert reads PRIMARY, so it holds the text for that press.
void X11TextPaster::leaveForTheUser(Display* display, const std::shared_ptr<Press>& press)
{
    stopWatchingFocus(display);
    if (press->paste.fromPrimary) {
        m_primary.lend(display, press->window);
        XFlush(display);
    }
    press->finish(false);
}
