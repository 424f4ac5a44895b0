// The paste on the desktop's own display: the clipboard this process owns and
// XTest key presses into a focused window that asks for the text the way an
// application does.

#include "platform/x11/X11KeyboardState.h"
#include "platform/x11/PasteKeysRecord.h"
#include "platform/x11/X11TextPaster.h"
#include "platform/x11/X11WindowPaste.h"
#include "support/fake/ManualScheduler.h"
#include "support/WaitUntil.h"
#include "support/X11TestClient.h"
#include "support/XKeyInjector.h"
#include "support/XPasteWindow.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <stdlib.h>
#include <cstdlib>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

using namespace std::chrono_literals;

namespace {
constexpr int xAltL = 64, xAltR = 108, kShiftL = 50, kInsert = 118, kA = 38, kV = 55, kControlL = 37;
constexpr unsigned kControlMask = 1 << 2, kShiftMask = 1 << 0;

class X11TextPasterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
            GTEST_SKIP() << "no desktop display";
    }
    // Runs the paste on virtual time; the main loop serves the clipboard meanwhile.
    bool paste(std::optional<FrontmostApplication> target = std::nullopt)
    {
        posted.reset();
        chord.clear();
        paster.postPaste(target, [this](const PasteResult& result) {
            posted = result.posted;
            chord = result.chord;
        });
        return !posted.has_value();
    }
    void finishPaste()
    {
        for (int i = 0; i < 200 && !posted; ++i)
            scheduler.advance(10ms);
    }

    ManualScheduler scheduler;
    X11TextPaster paster{&scheduler};
    std::optional<bool> posted;
    QString chord; // as the paste's result names it
};

TEST_F(X11TextPasterTest, CtrlVIntoAnApplicationAndCtrlShiftVIntoATerminal)
{
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "application");
        XPasteWindow window(qgetenv("DISPLAY"), terminal);
        ASSERT_TRUE(window.isReady());
        if (terminal)
            window.focusChild(); // the terminal's class is on its top-level window only
        paster.setClipboardText(QStringLiteral("hello  wörld"));
        ASSERT_TRUE(paste());
        // The keys went down and up at once; the end is told from the main loop.
        EXPECT_EQ(scheduler.pendingExactCount(), 1);
        EXPECT_FALSE(posted.has_value());
        scheduler.advance(std::chrono::milliseconds::zero());
        ASSERT_EQ(posted, std::optional<bool>(true));
        EXPECT_EQ(chord, terminal ? QStringLiteral("Ctrl+Shift+V") : QStringLiteral("Ctrl+V"));
        ASSERT_TRUE(waitUntil([&] { return window.text() == QStringLiteral("hello  wörld"); })) << window.text().toStdString();
        ASSERT_EQ(window.pasteKeys().size(), 1u);
        EXPECT_EQ(window.pasteKeys()[0].state & (kControlMask | kShiftMask),
                  terminal ? (kControlMask | kShiftMask) : kControlMask);
        // The text stays on the clipboard for pasting again.
        EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Clipboard), QStringLiteral("hello  wörld"));
    }
}

// Alt still down from the shortcut (or a held hold-to-talk modifier) must not
// turn the paste into Ctrl+Alt+V: the paste waits for its release, and once
// the wait is over lets go of it itself.
TEST_F(X11TextPasterTest, HeldModifiersAreLetGoBeforeThePaste)
{
    XPasteWindow window(qgetenv("DISPLAY"));
    ASSERT_TRUE(window.isReady());
    XKeyInjector user(qgetenv("DISPLAY"));
    paster.setClipboardText(QStringLiteral("held"));

    user.press(xAltL);
    ASSERT_TRUE(paste());
    scheduler.advance(300ms);
    EXPECT_TRUE(window.pasteKeys().empty()) << "waits while Alt is held";
    user.release(xAltL);
    finishPaste();
    ASSERT_TRUE(waitUntil([&] { return window.text() == QStringLiteral("held"); }));

    user.press(xAltR);
    ASSERT_TRUE(paste());
    scheduler.advance(TextPaster::kModifierReleaseWait);
    finishPaste();
    ASSERT_TRUE(waitUntil([&] { return window.text() == QStringLiteral("heldheld"); }));
    for (const auto& key : window.pasteKeys())
        EXPECT_EQ(key.state & ~kControlMask & 0xFF, 0u) << "state " << key.state;
    user.release(xAltR);
}

// The paste's lines for its caller's log: the keyboard before the keys, the
// chord and the key codes it presses, the server's state with them down, and
// the held keys it let go of. A paste whose keys went astray then shows where.
TEST_F(X11TextPasterTest, ThePasteNotesItsKeysAndTheKeyboardAroundThem)
{
    XPasteWindow window(qgetenv("DISPLAY"));
    ASSERT_TRUE(window.isReady());
    QStringList notes;
    paster.setNoteSink([&](const QString& line) { notes << line; });
    paster.setClipboardText(QStringLiteral("noted"));

    paster.preparePaste(std::nullopt);
    ASSERT_TRUE(paste());
    finishPaste();
    ASSERT_TRUE(waitUntil([&] { return window.text() == QStringLiteral("noted"); }));
    // The key codes named are the ones the window got.
    QStringList pressed;
    for (const QString& event : window.inputEvents()) {
        if (event.startsWith(QStringLiteral("press ")))
            pressed << event.section(QLatin1Char(' '), 1, 1);
    }
    ASSERT_EQ(pressed.size(), 2) << window.inputEvents().size();
    EXPECT_EQ(notes.value(0), QStringLiteral("Paste: keyboard before the keys: modifiers 0x0 (down 0x0, latched 0x0, "
                                             "locked 0x0), group 0; the target's focus not watched"));
    EXPECT_EQ(notes.value(1), QStringLiteral("Paste: pressing Ctrl+V as key codes [%1] then %2").arg(pressed[0], pressed[1]));
    // Already let go of when the server is asked.
    EXPECT_TRUE(notes.value(2).startsWith(QStringLiteral("Paste: keys pressed and let go: modifiers 0x0 (down 0x0, latched 0x0, "
                                                         "locked 0x0), group 0, key codes down [], focus 0x%1")
                                              .arg(window.window(), 0, 16)))
        << notes.value(2).toStdString();

    // Alt held through the whole wait: let go of, and said so.
    notes.clear();
    XKeyInjector user(qgetenv("DISPLAY"));
    user.press(xAltR);
    paster.preparePaste(std::nullopt);
    ASSERT_TRUE(paste());
    scheduler.advance(TextPaster::kModifierReleaseWait);
    finishPaste();
    ASSERT_TRUE(waitUntil([&] { return window.text() == QStringLiteral("notednoted"); }));
    user.release(xAltR);
    EXPECT_TRUE(notes.value(0).startsWith(QStringLiteral("Paste: keyboard before the keys: modifiers 0x8 (down 0x8,")))
        << notes.value(0).toStdString();
    EXPECT_EQ(notes.value(1), QStringLiteral("Paste: letting go of modifier keys still down: [%1]").arg(xAltR));
}

// A prepared paste follows the keyboard's state from its events instead of
// asking the server at the paste: a modifier pressed or let go after the
// preparation counts all the same.
TEST_F(X11TextPasterTest, ModifiersPressedOrLetGoAfterThePreparationCountAtThePaste)
{
    XPasteWindow window(qgetenv("DISPLAY"));
    ASSERT_TRUE(window.isReady());
    const FrontmostApplication target{window.window(), QCoreApplication::applicationPid(), QStringLiteral("Editor")};
    XKeyInjector user(qgetenv("DISPLAY"));
    paster.setClipboardText(QStringLiteral("x"));
    struct Case {
        const char* name;
        bool downAtPrepare, downAtPaste;
    };
    const Case cases[] = {{"pressed after", false, true}, {"let go after", true, false},
                          {"held throughout", true, true}, {"never held", false, false}};
    QString expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.downAtPrepare)
            user.press(xAltL);
        paster.preparePaste(target);
        if (c.downAtPaste && !c.downAtPrepare)
            user.press(xAltL);
        if (!c.downAtPaste && c.downAtPrepare)
            user.release(xAltL);
        ASSERT_TRUE(paste(target));
        if (c.downAtPaste) {
            scheduler.advance(100ms);
            EXPECT_FALSE(posted.has_value()) << "waits while Alt is held";
            user.release(xAltL);
        }
        finishPaste();
        ASSERT_EQ(posted, std::optional<bool>(true));
        expected += QLatin1Char('x');
        ASSERT_TRUE(waitUntil([&] { return window.text() == expected; })) << window.text().toStdString();
    }
    ASSERT_EQ(window.pasteKeys().size(), std::size(cases));
    for (const auto& key : window.pasteKeys())
        EXPECT_EQ(key.state & ~kControlMask & 0xFF, 0u) << "state " << key.state;
}

// Another program holding the whole keyboard (an open menu, a window
// manager's key chain, a screen locker) gets every key posted meanwhile,
// while the server still names the target as focused: the paste waits for
// the hold to end, and posts nothing into the holder's hands when it lasts.
TEST_F(X11TextPasterTest, AKeyboardHeldByAnotherProgramHoldsThePasteBack)
{
    XPasteWindow window(qgetenv("DISPLAY"));
    ASSERT_TRUE(window.isReady());
    XPasteWindow elsewhere(qgetenv("DISPLAY"));
    ASSERT_TRUE(elsewhere.isReady());
    const FrontmostApplication target{window.window(), QCoreApplication::applicationPid(), QStringLiteral("Editor")};
    paster.setClipboardText(QStringLiteral("w"));
    struct Case {
        const char* name;
        bool focusArrivesWhileHeld; // else the target has the focus when the hold starts
        bool letGoInTime;
    };
    const Case cases[] = {{"taken from the target, let go in time", false, true},
                          {"the target focused while held, let go in time", true, true},
                          {"held past the wait", false, false}};
    QString expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        X11TestClient holder;
        ASSERT_TRUE(holder.connected());
        if (c.focusArrivesWhileHeld) {
            elsewhere.focus();
            ASSERT_TRUE(holder.grabKeyboard());
            paster.preparePaste(target);
            window.focus();
        } else {
            window.focus();
            paster.preparePaste(target);
            ASSERT_TRUE(holder.grabKeyboard());
        }
        ASSERT_TRUE(paste(target));
        scheduler.advance(TextPaster::kKeyboardGrabWait - 100ms);
        EXPECT_FALSE(posted.has_value()) << "waits while the keyboard is held";
        if (c.letGoInTime)
            holder.ungrabKeyboard();
        finishPaste();
        EXPECT_EQ(holder.keyPressesReceived(), 0) << "no key reaches the holder";
        if (!c.letGoInTime) {
            EXPECT_EQ(posted, std::optional<bool>(false)) << "the paste says the keys did not go";
            EXPECT_EQ(chord, QStringLiteral("Ctrl+V")) << "and names the keys it meant to press";
            holder.ungrabKeyboard();
            continue;
        }
        ASSERT_EQ(posted, std::optional<bool>(true));
        expected += QLatin1Char('w');
        ASSERT_TRUE(waitUntil([&] { return window.text() == expected; })) << window.text().toStdString();
    }
    EXPECT_EQ(window.pasteKeys().size(), 2u);
    EXPECT_TRUE(elsewhere.pasteKeys().empty());
}

TEST_F(X11TextPasterTest, TargetIsCheckedByProcessThenWindowAndActivatedOnlyWithAWindowManager)
{
    X11TestClient client;
    ASSERT_TRUE(client.connected());
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    const std::int64_t deadPid = child;
    const std::int64_t ownPid = QCoreApplication::applicationPid();

    const unsigned long window = client.createWindow(QByteArray("editor\0Editor\0", 14), ownPid);
    EXPECT_TRUE(paster.isRunning({window, ownPid, QStringLiteral("Editor")}));
    EXPECT_FALSE(paster.isRunning({window, deadPid, QStringLiteral("Editor")})) << "the process has quit";
    EXPECT_FALSE(paster.isRunning({window, 1, QStringLiteral("Editor")})) << "the window belongs to another process";
    // No window manager on this display: nothing to ask.
    EXPECT_FALSE(paster.activate({window, ownPid, QStringLiteral("Editor")}));

    // A window manager in name (the check window) that listens on the root.
    Display* wm = XOpenDisplay(nullptr);
    ASSERT_TRUE(wm);
    const Window root = DefaultRootWindow(wm);
    const Window check = XCreateSimpleWindow(wm, root, 0, 0, 1, 1, 0, 0, 0);
    const Atom supporting = XInternAtom(wm, "_NET_SUPPORTING_WM_CHECK", False);
    const long checkId = long(check);
    XChangeProperty(wm, root, supporting, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&checkId), 1);
    XChangeProperty(wm, check, supporting, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&checkId), 1);
    XSelectInput(wm, root, SubstructureNotifyMask);
    XSync(wm, False);
    EXPECT_TRUE(paster.activate({window, ownPid, QStringLiteral("Editor")}));
    XEvent event{};
    bool asked = false;
    for (int i = 0; i < 200 && !asked; ++i) {
        while (XPending(wm)) {
            XNextEvent(wm, &event);
            if (event.type == ClientMessage && event.xclient.message_type == XInternAtom(wm, "_NET_ACTIVE_WINDOW", False)) {
                asked = event.xclient.window == window;
            }
        }
        QThread::msleep(5);
    }
    EXPECT_TRUE(asked);
    XDeleteProperty(wm, root, supporting);
    XCloseDisplay(wm);

    client.destroyWindow(window);
    EXPECT_FALSE(paster.isRunning({window, ownPid, QStringLiteral("Editor")})) << "the window has gone";
}

// The target's chord is looked up while the paste delay runs, once: the
// paste at the delay's end only presses the keys. A paste nobody prepared
// looks the window up itself.
TEST_F(X11TextPasterTest, ThePreparedTargetsChordIsUsedAtThePasteOnce)
{
    XPasteWindow terminal(qgetenv("DISPLAY"), XPasteWindow::Kind::terminal);
    ASSERT_TRUE(terminal.isReady());
    terminal.focus();
    const FrontmostApplication target{terminal.window(), QCoreApplication::applicationPid(), QStringLiteral("Terminal")};
    paster.setClipboardText(QStringLiteral("prepared"));
    paster.preparePaste(target);

    // Renamed after the look-up: the paste must not ask again.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_TRUE(other);
    XClassHint hint{const_cast<char*>("gedit"), const_cast<char*>("Gedit")};
    XSetClassHint(other, Window(terminal.window()), &hint);
    XSync(other, False);
    XCloseDisplay(other);

    ASSERT_TRUE(paste(target));
    finishPaste();
    ASSERT_EQ(posted, std::optional<bool>(true));
    ASSERT_TRUE(waitUntil([&] { return terminal.text() == QStringLiteral("prepared"); })) << terminal.text().toStdString();
    ASSERT_EQ(terminal.pasteKeys().size(), 1u);
    EXPECT_EQ(terminal.pasteKeys()[0].state & (kControlMask | kShiftMask), kControlMask | kShiftMask);

    // Used up: the next paste reads the window as it is now.
    ASSERT_TRUE(paste(target));
    finishPaste();
    ASSERT_TRUE(waitUntil([&] { return terminal.pasteKeys().size() == 2; }));
    EXPECT_EQ(terminal.pasteKeys()[1].state & (kControlMask | kShiftMask), kControlMask);

    // Prepared for a window that has gone: nothing is kept, and the paste still goes to the focus.
    X11TestClient client;
    const unsigned long gone = client.createWindow(QByteArray("xterm\0XTerm\0", 12), target.pid);
    client.destroyWindow(gone);
    paster.preparePaste(FrontmostApplication{gone, target.pid, QStringLiteral("XTerm")});
    ASSERT_TRUE(paste(FrontmostApplication{gone, target.pid, QStringLiteral("XTerm")}));
    finishPaste();
    ASSERT_EQ(posted, std::optional<bool>(true));
    ASSERT_TRUE(waitUntil([&] { return terminal.pasteKeys().size() == 3; }));
    EXPECT_EQ(terminal.pasteKeys()[2].state & (kControlMask | kShiftMask), kControlMask) << "the focused window's chord";
}

// xterm pastes nothing on Ctrl+Shift+V: Shift+Insert, from PRIMARY. The text
// goes there for such a window only; pasting elsewhere leaves the user's selection alone.
TEST_F(X11TextPasterTest, XtermGetsShiftInsertAndThePrimarySelectionOthersKeepTheirs)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    {
        XPasteWindow terminal(qgetenv("DISPLAY"), XPasteWindow::Kind::terminal);
        ASSERT_TRUE(terminal.isReady());
        clipboard->clear(QClipboard::Selection);
        paster.setClipboardText(QStringLiteral("to gnome"));
        ASSERT_TRUE(paste());
        finishPaste();
        // The main loop serves the clipboard while the window asks for it.
        ASSERT_TRUE(waitUntil([&] { return terminal.text() == QStringLiteral("to gnome"); })) << terminal.text().toStdString();
        EXPECT_FALSE(clipboard->ownsSelection()) << "PRIMARY was taken for a terminal that does not read it";
    }
    XPasteWindow xterm(qgetenv("DISPLAY"), XPasteWindow::Kind::xterm);
    ASSERT_TRUE(xterm.isReady());
    // The user's own selection, made before the dictation.
    clipboard->setText(QStringLiteral("my selection"), QClipboard::Selection);
    paster.setClipboardText(QStringLiteral("to xterm"));
    ASSERT_TRUE(paste());
    // The main loop serves the selections; the paster's own steps run on virtual time.
    const auto pumped = [&](const std::function<bool()>& condition) {
        return waitUntil([&] {
            scheduler.advance(10ms);
            return condition();
        });
    };
    ASSERT_TRUE(pumped([&] { return posted.has_value(); }));
    ASSERT_EQ(posted, std::optional<bool>(true));
    ASSERT_TRUE(pumped([&] { return xterm.text() == QStringLiteral("to xterm"); })) << xterm.text().toStdString();
    ASSERT_EQ(xterm.pasteKeys().size(), 1u);
    EXPECT_EQ(xterm.pasteKeys()[0].state & (kControlMask | kShiftMask), kShiftMask);
    EXPECT_EQ(clipboard->text(QClipboard::Clipboard), QStringLiteral("to xterm"));

    // Once read, PRIMARY is the user's again: their own Shift+Insert pastes their selection.
    scheduler.advance(X11TextPaster::kPrimaryReadWait);
    XKeyInjector user(qgetenv("DISPLAY"));
    user.chord({kShiftL}, kInsert);
    ASSERT_TRUE(pumped([&] { return xterm.text() == QStringLiteral("to xtermmy selection"); })) << xterm.text().toStdString();

    // With no selection before, none after.
    clipboard->clear(QClipboard::Selection);
    paster.setClipboardText(QStringLiteral(" again"));
    ASSERT_TRUE(paste());
    ASSERT_TRUE(pumped([&] { return xterm.text() == QStringLiteral("to xtermmy selection again"); })) << xterm.text().toStdString();
    ASSERT_TRUE(pumped([&] {
        Display* display = XOpenDisplay(nullptr);
        const bool none = XGetSelectionOwner(display, XA_PRIMARY) == 0;
        XCloseDisplay(display);
        return none;
    }));
}

// A paste held back by another program's hold on the keyboard names the
// chord to press by hand; for a terminal that is Shift+Insert, which reads
// PRIMARY: it holds the text for that press.
TEST_F(X11TextPasterTest, AHeldBackPasteIntoXtermLeavesTheTextForTheNamedChord)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    XPasteWindow xterm(qgetenv("DISPLAY"), XPasteWindow::Kind::xterm);
    ASSERT_TRUE(xterm.isReady());
    const FrontmostApplication target{xterm.window(), QCoreApplication::applicationPid(), QStringLiteral("xterm")};
    xterm.focus();
    clipboard->setText(QStringLiteral("my selection"), QClipboard::Selection);
    paster.setClipboardText(QStringLiteral("held back"));
    paster.preparePaste(target);
    X11TestClient holder;
    ASSERT_TRUE(holder.connected());
    ASSERT_TRUE(holder.grabKeyboard());
    ASSERT_TRUE(paste(target));
    const auto pumped = [&](const std::function<bool()>& condition) {
        return waitUntil([&] {
            scheduler.advance(10ms);
            return condition();
        });
    };
    ASSERT_TRUE(pumped([&] { return posted.has_value(); }));
    EXPECT_EQ(posted, std::optional<bool>(false));
    EXPECT_EQ(chord, QStringLiteral("Shift+Insert"));
    holder.ungrabKeyboard();
    EXPECT_TRUE(xterm.text().isEmpty());

    // What the message says to do, done: the text arrives.
    XKeyInjector user(qgetenv("DISPLAY"));
    user.chord({kShiftL}, kInsert);
    ASSERT_TRUE(pumped([&] { return xterm.text() == QStringLiteral("held back"); })) << xterm.text().toStdString();
}

// A key the user types at the very moment of the paste arrives as typed: it
// never joins the paste's modifiers (Ctrl+A would select all, and the paste
// would then replace it). The user's key is pressed by another client when
// the paste says its keys went out.
TEST_F(X11TextPasterTest, AKeyTypedDuringThePasteArrivesAsTyped)
{
    for (const auto kind : {XPasteWindow::Kind::application, XPasteWindow::Kind::terminal, XPasteWindow::Kind::xterm}) {
        XPasteWindow window(qgetenv("DISPLAY"), kind);
        ASSERT_TRUE(window.isReady());
        window.focus();
        XKeyInjector user(qgetenv("DISPLAY"));
        bool typed = false;
        paster.setNoteSink([&](const QString& line) {
            if (line.startsWith(QStringLiteral("Paste: keys ")) && !typed) {
                user.press(kA);
                user.release(kA);
                typed = true;
            }
        });
        paster.setClipboardText(QStringLiteral("p"));
        ASSERT_TRUE(paste());
        ASSERT_TRUE(waitUntil([&] {
            scheduler.advance(10ms);
            return window.text() == QStringLiteral("p");
        })) << window.text().toStdString();
        ASSERT_TRUE(typed);
        ASSERT_TRUE(waitUntil([&] {
            for (const QString& event : window.inputEvents()) {
                if (event.startsWith(QStringLiteral("press %1 ").arg(kA)))
                    return true;
            }
            return false;
        }));
        for (const QString& event : window.inputEvents()) {
            if (event.startsWith(QStringLiteral("press %1 ").arg(kA))) {
                EXPECT_TRUE(event.contains(QStringLiteral(" a state 0x0 "))) << event.toStdString();
            }
        }
        paster.setNoteSink({});
        scheduler.advance(X11TextPaster::kPrimaryReadWait);
    }
}

// However the process ends right after its paste keys went out (quit, a
// signal, a crash), no key it pressed stays down on the server.
TEST_F(X11TextPasterTest, NoPasteKeyStaysDownWhenTheProcessEndsAtThePaste)
{
    XPasteWindow window(qgetenv("DISPLAY"));
    ASSERT_TRUE(window.isReady());
    window.focus();
    enum class End { quit, terminate, kill, crash };
    for (const End end : {End::quit, End::terminate, End::kill, End::crash}) {
        SCOPED_TRACE(int(end));
        const pid_t child = fork();
        if (child == 0) {
            // A connection and a paster of its own: nothing of the parent's X state is used.
            ManualScheduler clock;
            auto* ended = new X11TextPaster(&clock);
            ended->setNoteSink([end](const QString& line) {
                if (!line.startsWith(QStringLiteral("Paste: keys ")))
                    return;
                switch (end) {
                case End::quit: break;
                case End::terminate: ::raise(SIGTERM); break;
                case End::kill: ::raise(SIGKILL); break;
                case End::crash: std::abort();
                }
            });
            ended->postPaste(std::nullopt, [](const PasteResult&) {});
            delete ended; // the quit: the process ends with the paste's step still pending
            _exit(0);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_TRUE(waitUntil([&] { return waitpid(child, &status, WNOHANG) == child; }));
        Display* display = XOpenDisplay(nullptr);
        ASSERT_TRUE(display);
        const std::vector<int> down = X11KeyboardState::keysDown(display);
        EXPECT_TRUE(down.empty()) << "key code " << (down.empty() ? 0 : down[0]) << " left down";
        // Whatever was left down is let go of before the next case.
        for (const int code : down)
            XTestFakeKeyEvent(display, unsigned(code), False, CurrentTime);
        XCloseDisplay(display);
    }
}

// A run ended while its burst was still on its way leaves the file naming
// the keys: the next start lets go of those still down, and of no other key.
TEST_F(X11TextPasterTest, TheNextStartLetsGoOfKeysAFormerRunLeftDown)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    const QString file = PasteKeysRecord::path();
    const auto write = [&](const QByteArray& text) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text);
    };
    const auto isDown = [](int code) {
        Display* display = XOpenDisplay(nullptr);
        const std::vector<int> down = X11KeyboardState::keysDown(display);
        XCloseDisplay(display);
        return std::find(down.begin(), down.end(), code) != down.end();
    };
    XKeyInjector formerRun(qgetenv("DISPLAY"));
    XKeyInjector user(qgetenv("DISPLAY"));
    formerRun.press(kControlL);
    formerRun.press(kV);
    user.press(xAltL); // held by the user, named nowhere

    // Another display's file is left for that display.
    write("elsewhere:7\n37 55 \n");
    paster.releaseKeysLeftDown();
    EXPECT_TRUE(isDown(kControlL));
    EXPECT_TRUE(QFile::exists(file));

    write(qgetenv("DISPLAY") + QByteArrayLiteral("\n37 55 \n"));
    X11TextPaster nextStart{&scheduler};
    nextStart.releaseKeysLeftDown();
    EXPECT_FALSE(isDown(kControlL));
    EXPECT_FALSE(isDown(kV));
    EXPECT_TRUE(isDown(xAltL)) << "a key the file does not name stays as the user holds it";
    EXPECT_FALSE(QFile::exists(file));
    user.release(xAltL);

    // A paste writes none that outlives it.
    XPasteWindow window(qgetenv("DISPLAY"));
    ASSERT_TRUE(window.isReady());
    window.focus();
    paster.setClipboardText(QStringLiteral("k"));
    ASSERT_TRUE(paste());
    finishPaste();
    ASSERT_TRUE(waitUntil([&] { return window.text() == QStringLiteral("k"); }));
    EXPECT_FALSE(QFile::exists(file));
    qputenv("XDG_RUNTIME_DIR", oldRuntime);
}

// The chord is the one the application itself pastes the clipboard with; a
// program holding a pseudo-terminal's master is a terminal whatever its name,
// and gets Shift+Insert from PRIMARY, which every X terminal pastes: never a
// chord its shell would take as a control character.
TEST(X11TextPasterChord, EachWindowGetsTheChordItsApplicationPastesWith)
{
    using Chord = X11WindowPaste::Chord;
    using Paste = X11WindowPaste;
    const Paste ctrlV{Chord::controlV, false}, ctrlShiftV{Chord::controlShiftV, false},
        shiftInsert{Chord::shiftInsert, false}, primary{Chord::shiftInsert, true};
    struct Case {
        const char* instance;
        const char* windowClass;
        bool holdsTerminal;
        Paste paste;
    };
    const Case cases[] = {
        {"xterm", "XTerm", true, primary},
        {"uxterm", "UXTerm", true, primary},
        {"urxvt", "URxvt", true, primary},
        {"rxvt-unicode", "URxvt", true, primary},
        {"Eterm", "Eterm", true, primary},
        {"gnome-terminal-server", "Gnome-terminal", true, ctrlShiftV},
        {"mate-terminal", "Mate-terminal", true, ctrlShiftV},
        {"sakura", "Sakura", true, ctrlShiftV},
        {"terminology", "terminology", true, ctrlShiftV},
        {"guake", "Guake", true, ctrlShiftV},
        {"tilda", "Tilda", true, ctrlShiftV},
        {"cool-retro-term", "cool-retro-term", true, ctrlShiftV},
        {"kgx", "Kgx", true, ctrlShiftV},
        {"org.gnome.Console", "org.gnome.Console", true, ctrlShiftV},
        {"st-256color", "st-256color", true, ctrlShiftV},
        {"org.wezfurlong.wezterm", "org.wezfurlong.wezterm", true, ctrlShiftV},
        {"Alacritty", "Alacritty", true, ctrlShiftV},
        {"xfce4-terminal", "Xfce4-terminal", true, ctrlShiftV},
        // Ctrl+V scrolls in Emacs; its Shift+Insert yanks the clipboard. A
        // shell inside it (a pseudo-terminal) changes nothing.
        {"emacs", "Emacs", false, shiftInsert},
        {"emacs", "Emacs", true, shiftInsert},
        // Terminals of names never heard of.
        {"footerm", "Footerm", true, primary},
        {"x", "", true, primary},
        {"gedit", "Gedit", false, ctrlV},
        {"mousepad", "Mousepad", false, ctrlV},
        {"libreoffice", "libreoffice-writer", false, ctrlV},
        {"Navigator", "firefox-esr", false, ctrlV},
        {"stellarium", "Stellarium", false, ctrlV},
        {"", "", false, ctrlV},
    };
    for (const Case& c : cases) {
        const Paste paste = X11WindowPaste::forClass(QString::fromLatin1(c.instance), QString::fromLatin1(c.windowClass), c.holdsTerminal);
        EXPECT_EQ(int(paste.chord), int(c.paste.chord)) << c.instance << " " << c.holdsTerminal;
        EXPECT_EQ(paste.fromPrimary, c.paste.fromPrimary) << c.instance << " " << c.holdsTerminal;
    }
    EXPECT_EQ(X11WindowPaste::chordName(Chord::controlV), QStringLiteral("Ctrl+V"));
    EXPECT_EQ(X11WindowPaste::chordName(Chord::controlShiftV), QStringLiteral("Ctrl+Shift+V"));
    EXPECT_EQ(X11WindowPaste::chordName(Chord::shiftInsert), QStringLiteral("Shift+Insert"));
}

// A window of an unknown name whose program holds a terminal's master gets
// Shift+Insert, from PRIMARY; its name for the user's message says so.
TEST_F(X11TextPasterTest, AnUnknownWindowWhoseProgramRunsATerminalGetsShiftInsert)
{
    XPasteWindow window(qgetenv("DISPLAY"), XPasteWindow::Kind::application, XPasteWindow::Identity{true, {}});
    ASSERT_TRUE(window.isReady());
    window.focus();
    Display* probe = XOpenDisplay(nullptr);
    ASSERT_TRUE(probe);
    const auto chordOf = [&] {
        return X11WindowPaste::chordName(X11WindowPaste::forWindow(probe, window.window()).chord);
    };
    EXPECT_EQ(chordOf(), QStringLiteral("Ctrl+V"));
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    EXPECT_EQ(chordOf(), QStringLiteral("Shift+Insert"));
    // A program of another machine: its number names no process here.
    {
        Display* other = XOpenDisplay(nullptr);
        ASSERT_TRUE(other);
        char name[] = "another-machine.example";
        char* names[] = {name};
        XTextProperty machine{};
        ASSERT_TRUE(XStringListToTextProperty(names, 1, &machine));
        XSetWMClientMachine(other, Window(window.window()), &machine);
        XFree(machine.value);
        XSync(other, False);
        EXPECT_EQ(chordOf(), QStringLiteral("Ctrl+V"));
        char host[256] = {};
        ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
        char* here[] = {host};
        ASSERT_TRUE(XStringListToTextProperty(here, 1, &machine));
        XSetWMClientMachine(other, Window(window.window()), &machine);
        XFree(machine.value);
        XSync(other, False);
        XCloseDisplay(other);
        EXPECT_EQ(chordOf(), QStringLiteral("Shift+Insert"));
    }
    XCloseDisplay(probe);
    // The focused window's paste, as the result names it for the user's message.
    paster.setClipboardText(QStringLiteral("t"));
    ASSERT_TRUE(paste());
    ASSERT_TRUE(waitUntil([&] {
        scheduler.advance(10ms);
        return window.pasteKeys().size() == 1;
    }));
    EXPECT_EQ(window.pasteKeys()[0].state & (kControlMask | kShiftMask), kShiftMask);
    ASSERT_TRUE(waitUntil([&] {
        scheduler.advance(10ms);
        return posted.has_value();
    }));
    EXPECT_EQ(chord, QStringLiteral("Shift+Insert")) << "the focused window's";
    ::close(master);
    scheduler.advance(X11TextPaster::kPrimaryReadWait);
}
} // namespace
