// The user switches windows while the dictated text is on its way: the keys
// go only to the window the dictation belongs to. Real gedit, xterm and
// Mousepad under the test display's window manager; the switch comes 50 ms
// or 150 ms after the text is ready, inside the paste delay (on virtual
// time). The target is brought back once; when the window manager does not
// bring it back in time, no key is pressed and the paste says it was not made.

#include "Core/Paste/TextInserter.h"
#include "platform/x11/X11TextPaster.h"
#include "support/fake/ManualScheduler.h"
#include "support/RealApplication.h"
#include "support/WaitInRealTime.h"
#include "support/ReportTable.h"
#include "support/WindowManagerDisplay.h"
#include "support/XKeyInjector.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <csignal>
#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace {

constexpr int kControlL = 37, kS = 39, kShiftL = 50, kInsert = 118;
const QString kDocument = QStringLiteral("my paragraph");

struct App {
    const char* name;
    std::unique_ptr<RealApplication> process;
    QString file;
    bool editor = false; // the text shows in its file once saved with Ctrl+S
};

// Control characters as a terminal shows them: ^V.
QString shown(const QString& text)
{
    QString out;
    for (const QChar c : text)
        out += c.unicode() < 0x20 ? QStringLiteral("^") + QChar(c.unicode() + 0x40) : QString(c);
    return out;
}

// A taskbar's request to bring a window to the front, as a user's switch.
void askToActivate(Display* display, unsigned long window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window);
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

class PasteFocusSwitch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(wm.isOpen());
        ASSERT_TRUE(waitUntil([&] { return wm.hasWindowManager(); }, 10000));
        ASSERT_TRUE(dir.isValid());
        start(gedit, "gedit", QStringLiteral("gedit"), {QStringLiteral("--standalone")}, QStringLiteral("Gedit"), true);
        start(xterm, "xterm", QStringLiteral("xterm"), {QStringLiteral("-u8"), QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c")},
              QStringLiteral("XTerm"), false);
        start(mousepad, "Mousepad", QStringLiteral("mousepad"), {QStringLiteral("--disable-server")}, QStringLiteral("Mousepad"), true);
    }

    void start(App& app, const char* name, const QString& program, QStringList arguments, const QString& windowClass, bool editor)
    {
        app.name = name;
        app.editor = editor;
        app.file = dir.filePath(QStringLiteral("%1.txt").arg(QString::fromLatin1(name)));
        if (editor) {
            QFile document(app.file);
            ASSERT_TRUE(document.open(QIODevice::WriteOnly));
            document.write(kDocument.toUtf8());
            arguments << app.file;
        } else {
            arguments << RealApplication::catInto(app.file);
        }
        app.process = std::make_unique<RealApplication>(wm, program, arguments, windowClass);
        ASSERT_TRUE(app.process->installed()) << name << " is not installed (scripts/install-deps.sh)";
        ASSERT_TRUE(app.process->start()) << name;
        if (!editor) {
            ASSERT_TRUE(waitUntil([&] { return QFile::exists(app.file); }, 20000));
        }
        ASSERT_TRUE(bringToFront(app));
        QThread::msleep(300); // the application's own start-up past its first window
    }

    bool bringToFront(const App& app) { return switchTo(app) && waitUntil([&] { return wm.inputFocus() != 0; }, 10000); }

    // As a user clicking its taskbar button, again when the first click did not take.
    bool switchTo(const App& app)
    {
        for (int click = 0; click < 5; ++click) {
            askToActivate(wm.display(), app.process->window());
            if (waitUntil([&] { return wm.activeWindow() == app.process->window(); }, 2000))
                return true;
        }
        return false;
    }

    // What the application has of the text: a terminal's file as written, an
    // editor's once saved.
    QString contents(const App& app)
    {
        if (!app.editor)
            return RealApplication::readText(app.file);
        if (!bringToFront(app))
            return QStringLiteral("<not brought to the front>");
        const QString before = RealApplication::readText(app.file);
        user.chord({kControlL}, kS);
        // An unchanged document is not written again.
        waitUntil([&] { return RealApplication::readText(app.file) != before; }, 1500);
        return RealApplication::readText(app.file);
    }

    WindowManagerDisplay wm;
    QTemporaryDir dir;
    App gedit, xterm, mousepad;
    XKeyInjector user{qgetenv("DISPLAY")};
    ManualScheduler scheduler;
    X11TextPaster paster{&scheduler};
};

// The window manager, stopped and let run again with the object.
class StoppedWindowManager {
public:
    explicit StoppedWindowManager(WindowManagerDisplay& wm)
    {
        const auto pid = wm.cardinal(DefaultRootWindow(wm.display()), "_OPENBOX_PID");
        m_pid = pid ? pid_t(*pid) : 0;
        if (m_pid > 0)
            ::kill(m_pid, SIGSTOP);
    }
    ~StoppedWindowManager()
    {
        if (m_pid > 0)
            ::kill(m_pid, SIGCONT);
    }
    bool stopped() const { return m_pid > 0; }

private:
    pid_t m_pid = 0;
};

TEST_F(PasteFocusSwitch, TheKeysGoOnlyToTheWindowTheDictationBelongsTo)
{
    struct Case {
        App* from;
        App* to;
        std::chrono::milliseconds switchAt;
        bool windowManagerAnswers; // brings the target back when asked
    };
    const Case cases[] = {
        {&gedit, &xterm, 50ms, true},     {&gedit, &xterm, 150ms, true},
        {&xterm, &mousepad, 50ms, true},  {&xterm, &mousepad, 150ms, true},
        {&gedit, &xterm, 150ms, false},   {&xterm, &mousepad, 50ms, false},
    };
    QStringList table{QStringLiteral("| switch | from → to | window manager | where the text went | reported |"),
                      QStringLiteral("|---|---|---|---|---|")};
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from->name) + " -> " + c.to->name + " at " + std::to_string(c.switchAt.count()) + " ms"
                     + (c.windowManagerAnswers ? "" : ", window manager stopped"));
        const QString text = QStringLiteral("dictation number %1").arg(++index);
        const QString fromBefore = contents(*c.from), toBefore = contents(*c.to);
        // The user's own mouse selection, made before the dictation.
        QGuiApplication::clipboard()->setText(QStringLiteral("rm -rf ~/OLDSELECTION"), QClipboard::Selection);
        ASSERT_TRUE(bringToFront(*c.from));

        TextInserter inserter(scheduler, paster);
        std::optional<QString> notPasted;
        inserter.setNotPastedHandler([&](const QString& chord) { notPasted = chord; });
        QStringList notes;
        paster.setNoteSink([&](const QString& line) { notes << line; });
        const FrontmostApplication target{c.from->process->window(), c.from->process->pid(), QString::fromLatin1(c.from->name)};
        inserter.insertText(text, target);
        scheduler.advance(c.switchAt);
        ASSERT_TRUE(switchTo(*c.to)) << "active " << wm.activeWindow() << ", focus " << wm.inputFocus();
        std::unique_ptr<StoppedWindowManager> stopped;
        if (!c.windowManagerAnswers) {
            stopped = std::make_unique<StoppedWindowManager>(wm);
            ASSERT_TRUE(stopped->stopped()) << "the window manager's process is not known";
        }
        scheduler.advance(TextInserter::kPasteDelay - c.switchAt);
        const auto ended = [&] {
            return notPasted.has_value() || !notes.filter(QStringLiteral("Paste: keys pressed and let go")).isEmpty();
        };
        ASSERT_TRUE(waitInRealTime(scheduler, ended, 10000)) << notes.join(QLatin1Char('\n')).toStdString();
        stopped.reset();
        waitInRealTime(scheduler, [] { return false; }, 500); // what the keys did, arrived

        const QString fromAfter = contents(*c.from), toAfter = contents(*c.to);
        const bool inTarget = fromAfter.contains(text), elsewhere = toAfter != toBefore;
        const QString went = inTarget && !elsewhere   ? QStringLiteral("the window it belongs to (%1)").arg(QString::fromLatin1(c.from->name))
                             : !inTarget && !elsewhere ? QStringLiteral("nowhere; on the clipboard")
                                                       : QStringLiteral("%1 has `%2`").arg(QString::fromLatin1(c.to->name), shown(toAfter));
        table << QStringLiteral("| %1 ms | %2 → %3 | %4 | %5 | %6 |")
                     .arg(c.switchAt.count())
                     .arg(QString::fromLatin1(c.from->name), QString::fromLatin1(c.to->name),
                          c.windowManagerAnswers ? QStringLiteral("brings it back") : QStringLiteral("stopped"), went,
                          notPasted ? QStringLiteral("Couldn't paste (%1)").arg(*notPasted) : QStringLiteral("pasted"));
        EXPECT_EQ(toAfter.toStdString(), toBefore.toStdString()) << "the window switched to got keys meant for another";
        if (c.windowManagerAnswers) {
            EXPECT_TRUE(inTarget) << fromAfter.toStdString();
            EXPECT_FALSE(notPasted.has_value());
        } else if (inTarget) {
            // On a slow machine the target may take the focus back by itself
            // (a late answer to the window manager's earlier focus message):
            // the keys then went where they belong, once, and say so.
            EXPECT_EQ(fromAfter.count(text), 1) << fromAfter.toStdString();
            EXPECT_EQ(QString(fromAfter).remove(text).toStdString(), fromBefore.toStdString());
            EXPECT_FALSE(notPasted.has_value());
        } else {
            EXPECT_EQ(fromAfter.toStdString(), fromBefore.toStdString());
            // Reported as not made, naming the keys meant for the target.
            EXPECT_EQ(notPasted.value_or(QStringLiteral("<reported as pasted>")).toStdString(),
                      c.from->editor ? "Ctrl+V" : "Shift+Insert");
            // The keys the message names, pressed by the user in the terminal,
            // paste the dictation: never the selection the user had before.
            if (!c.from->editor && notPasted) {
                ASSERT_TRUE(bringToFront(*c.from));
                user.chord({kShiftL}, kInsert);
                EXPECT_TRUE(waitInRealTime(scheduler, [&] { return contents(*c.from) == fromBefore + text; }, 10000))
                    << contents(*c.from).toStdString();
            }
        }
        paster.setNoteSink({});
        // The loan of PRIMARY (xterm) ends before the next case.
        waitInRealTime(scheduler, [&] { return scheduler.pendingCount() == 0 && scheduler.pendingExactCount() == 0; }, 10000);
    }
    publishTable(table, QStringLiteral("paste-focus-switch.md"));
}

} // namespace
