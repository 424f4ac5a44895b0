// Dictated text pasted into real applications from Debian's packages, each
// started under the test display's window manager (openbox): text with
// umlauts, an emoji and two lines, read back from what the application did
// with it (a terminal's `cat` writing a file, Emacs writing its buffer,
// Mousepad saving). The PRIMARY selection holds another text meanwhile, so
// an application reading the wrong selection shows. Each application missing
// from the machine is reported, not passed over silently.

#include "platform/x11/X11TextPaster.h"
#include "support/fake/ManualScheduler.h"
#include "support/RealApplication.h"
#include "support/ReportTable.h"
#include "support/WaitUntil.h"
#include "support/WindowManagerDisplay.h"
#include "support/XKeyInjector.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace std::chrono_literals;

namespace {

const QString kText = QStringLiteral("Grüße aus Köln 😀\nzweite Zeile: äöü ß");
const QString kUserSelection = QStringLiteral("the user's own selection");
constexpr int kControlL = 37, kS = 39, kA = 38;

struct Application {
    const char* name;
    QString program;
    QStringList arguments; // %1: the file the text ends up in
    const char* windowClass;
    const char* chord;
    bool savesOnCtrlS = false; // the file is written on Ctrl+S
    // The user types "a" the moment the paste's keys go out; it must arrive as
    // typed (not "A", not Ctrl+A selecting all for the paste to replace).
    bool typeDuringPaste = false;
    QString initial; // the file's text before (an editor's document)
};

// What arrived is the text (and the typed "a", before or after it, where one
// was typed), with the document's earlier text still there.
bool arrivedWhole(QString arrived, const Application& app)
{
    if (!app.initial.isEmpty()) {
        const qsizetype at = arrived.indexOf(app.initial);
        if (at < 0)
            return false;
        arrived.remove(at, app.initial.size());
    }
    if (!app.typeDuringPaste)
        return arrived == kText;
    return arrived == QLatin1Char('a') + kText || arrived == kText + QLatin1Char('a');
}

// PRIMARY's text as another program reads it, on a connection and thread of
// its own (the owner may be this process, answering from its main loop).
QString primaryText()
{
    std::atomic<bool> done{false};
    QString text;
    std::thread reader([&] {
        Display* display = XOpenDisplay(nullptr);
        const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        const Atom property = XInternAtom(display, "READ_BACK", False);
        XConvertSelection(display, XA_PRIMARY, XInternAtom(display, "UTF8_STRING", False), property, window, CurrentTime);
        XFlush(display);
        for (int i = 0; i < 300; ++i) {
            XEvent event;
            if (XCheckTypedWindowEvent(display, window, SelectionNotify, &event)) {
                Atom type = 0;
                int format = 0;
                unsigned long count = 0, after = 0;
                unsigned char* data = nullptr;
                if (event.xselection.property != None
                    && XGetWindowProperty(display, window, property, 0, 1 << 16, True, AnyPropertyType, &type, &format, &count,
                                          &after, &data) == Success && data)
                    text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(count));
                if (data)
                    XFree(data);
                break;
            }
            QThread::msleep(10);
        }
        XCloseDisplay(display);
        done = true;
    });
    waitUntil([&] { return done.load(); }, 10000);
    reader.join();
    return text;
}

const QString kCat = QStringLiteral("stty raw -echo; exec cat > '%1'");

TEST(RealApplicationPaste, TheTextArrivesInEachApplicationWithItsOwnChord)
{
    WindowManagerDisplay wm;
    ASSERT_TRUE(wm.isOpen());
    ASSERT_TRUE(waitUntil([&] { return wm.hasWindowManager(); }, 10000));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Application applications[] = {
        {"xterm", QStringLiteral("xterm"), {QStringLiteral("-u8"), QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"), kCat}, "XTerm", "Shift+Insert", false, true, {}},
        // An xterm by a name no list holds: told a terminal by its pseudo-terminal.
        {"xterm named Footerm", QStringLiteral("xterm"), {QStringLiteral("-u8"), QStringLiteral("-name"), QStringLiteral("footerm"), QStringLiteral("-class"), QStringLiteral("Footerm"), QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"), kCat}, "Footerm", "Shift+Insert", false, false, {}},
        {"sakura", QStringLiteral("sakura"), {QStringLiteral("-e"), QStringLiteral("sh -c \"%1\"").arg(kCat)}, "Sakura", "Ctrl+Shift+V", false, false, {}},
        {"mate-terminal", QStringLiteral("mate-terminal"), {QStringLiteral("--disable-factory"), QStringLiteral("-e"), QStringLiteral("sh -c \"%1\"").arg(kCat)}, "Mate-terminal", "Ctrl+Shift+V", false, false, {}},
        {"Emacs", QStringLiteral("emacs"), {QStringLiteral("-Q"), QStringLiteral("--eval"),
            QStringLiteral("(progn (switch-to-buffer (get-buffer-create \"paste\"))"
                           " (run-with-timer 0.1 0.1 (lambda () (with-current-buffer \"paste\""
                           " (let ((coding-system-for-write 'utf-8)) (write-region nil nil \"%1\" nil 'quiet))))))")}, "Emacs", "Shift+Insert", false, true, {}},
        {"Mousepad", QStringLiteral("mousepad"), {QStringLiteral("--disable-server"), QStringLiteral("%1")}, "Mousepad", "Ctrl+V", true, true, QStringLiteral("my paragraph")},
    };
    QStringList table{QStringLiteral("| application | chord | what arrived |"), QStringLiteral("|---|---|---|")};
    QStringList missing;
    int index = 0;
    for (const Application& app : applications) {
        SCOPED_TRACE(app.name);
        if (QStandardPaths::findExecutable(app.program).isEmpty()) {
            missing << QString::fromLatin1(app.name);
            continue;
        }
        const QString file = dir.filePath(QStringLiteral("arrived-%1.txt").arg(index++));
        if (app.savesOnCtrlS) {
            QFile document(file);
            ASSERT_TRUE(document.open(QIODevice::WriteOnly));
            document.write(app.initial.toUtf8());
        }
        QStringList arguments;
        for (const QString& argument : app.arguments)
            arguments << (argument.contains(QLatin1String("%1")) ? argument.arg(file) : argument);
        RealApplication process(wm, app.program, arguments, QString::fromLatin1(app.windowClass));
        ASSERT_TRUE(process.start()) << "no window of class " << app.windowClass;
        const unsigned long window = process.window();
        const FrontmostApplication target{window, process.pid(), QString::fromLatin1(app.windowClass)};
        ManualScheduler scheduler;
        X11TextPaster paster(&scheduler);
        QStringList notes;
        XKeyInjector user(qgetenv("DISPLAY"));
        paster.setNoteSink([&](const QString& line) {
            if (app.typeDuringPaste && line.startsWith(QStringLiteral("Paste: keys ")))
                user.tap(kA);
            notes << line;
        });
        paster.activate(target);
        ASSERT_TRUE(waitUntil([&] { return wm.activeWindow() == window; }, 10000));
        // Ready for input: the terminal's `cat` has made its file, Emacs writes its buffer.
        if (!app.savesOnCtrlS) {
            ASSERT_TRUE(waitUntil([&] { return QFile::exists(file); }, 20000));
        }
        QThread::msleep(500); // the application's own start-up past its first window

        QGuiApplication::clipboard()->setText(kUserSelection, QClipboard::Selection);
        paster.setClipboardText(kText);
        paster.preparePaste(target);
        std::optional<bool> posted;
        QString reported;
        paster.postPaste(target, [&](const PasteResult& result) {
            posted = result.posted;
            reported = result.chord;
        });
        const auto pumped = [&](const std::function<bool()>& condition, int ms) {
            return waitUntil([&] {
                scheduler.advance(10ms);
                return condition();
            }, ms);
        };
        ASSERT_TRUE(pumped([&] { return posted.has_value(); }, 5000));
        EXPECT_EQ(posted, std::optional<bool>(true));
        EXPECT_EQ(reported, QString::fromLatin1(app.chord)) << app.name << ": the chord a failed paste would name";
        const auto whole = [&] { return arrivedWhole(RealApplication::readText(file), app); };
        if (app.savesOnCtrlS) {
            pumped([] { return false; }, 1000);
            for (int attempt = 0; attempt < 5 && !whole(); ++attempt) {
                user.chord({kControlL}, kS);
                pumped(whole, 2000);
            }
        }
        EXPECT_TRUE(pumped(whole, 10000)) << RealApplication::readText(file).toStdString();
        const QString chord = notes.filter(QStringLiteral("Paste: pressing ")).value(0).section(QLatin1Char(' '), 2, 2);
        EXPECT_EQ(chord, QLatin1String(app.chord));
        // The user's selection is theirs again once the text was read.
        EXPECT_TRUE(pumped([&] { return primaryText() == kUserSelection; }, 5000)) << primaryText().toStdString();
        QString arrived = RealApplication::readText(file);
        const QString outcome = !whole()               ? QStringLiteral("`%1`").arg(arrived.replace(QLatin1Char('\n'), QStringLiteral("⏎")))
                                : app.typeDuringPaste ? QStringLiteral("the text exactly, the \"a\" typed meanwhile as typed%1")
                                                            .arg(app.initial.isEmpty() ? QString() : QStringLiteral(", the document kept"))
                                                      : QStringLiteral("the text, exactly");
        table << QStringLiteral("| %1 | %2 | %3 |").arg(QString::fromLatin1(app.name), chord, outcome);
    }
    publishTable(table, QStringLiteral("real-application-paste.md"));
    EXPECT_TRUE(missing.isEmpty()) << "not installed (scripts/install-deps.sh): " << missing.join(QStringLiteral(", ")).toStdString();
}

} // namespace
