// With one of the engine's own windows in front (Settings, say), a dictation
// pastes into the application the user was in: the highest stacked visible
// regular window of another program, as a real window manager (openbox)
// stacks them. Tool windows and minimised ones are passed over.

#include "Core/Paste/PasteTarget.h"
#include "Core/Paste/TextInserter.h"
#include "platform/x11/X11TextPaster.h"
#include "support/LogTail.h"
#include "support/fake/ManualScheduler.h"
#include "support/WaitUntil.h"
#include "support/WindowManagerDisplay.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QProcess>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

// Virtual time per look at the paste's progress: its polls' step.
constexpr std::chrono::milliseconds kLook{10};

// The windows of tests/support/tools/paste_target_windows, another process.
class OtherProgram {
public:
    explicit OtherProgram(const QStringList& windows)
    {
        m_process.setProgram(qEnvironmentVariable("ORVANE_BINARY_DIR") + QStringLiteral("/tests/paste_target_windows"));
        m_process.setArguments(windows);
        m_process.start();
        waitUntil([&] { return read(), m_windows.size() == windows.size() || m_process.state() == QProcess::NotRunning; },
                  10000);
    }
    ~OtherProgram()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    qint64 pid() const { return m_process.processId(); }
    const QList<unsigned long>& windows() const { return m_windows; }
    // The paste chords the windows got, as "key <window> <state> <pasted>".
    QStringList keys()
    {
        read();
        return m_keys;
    }
    // Every key and focus event the windows got, as "event <window> <what>".
    QStringList events()
    {
        read();
        return m_events;
    }
    // What the window was last given by a paste.
    QString text(unsigned long window)
    {
        read();
        return m_texts.value(window);
    }

private:
    void read()
    {
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).chopped(1);
            const QStringList parts = line.split(QLatin1Char(' '));
            if (parts.size() == 2 && parts[0] == QLatin1String("window"))
                m_windows << parts[1].toULong();
            else if (parts.size() == 4 && parts[0] == QLatin1String("key"))
                m_keys << line;
            else if (parts.size() >= 3 && parts[0] == QLatin1String("event"))
                m_events << line;
            else if (parts.size() >= 2 && parts[0] == QLatin1String("text"))
                m_texts[parts[1].toULong()] = line.section(QLatin1Char(' '), 2);
        }
    }

    QProcess m_process;
    QList<unsigned long> m_windows;
    QHash<unsigned long, QString> m_texts;
    QStringList m_keys;
    QStringList m_events;
};

class KeyCounter : public QObject {
public:
    int presses = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress)
            ++presses;
        return QObject::eventFilter(watched, event);
    }
};

// What the window manager says of each window, for a failure's message.
std::string describe(WindowManagerDisplay& desktop, const QList<unsigned long>& windows)
{
    QString text = QStringLiteral("active %1, clients").arg(desktop.activeWindow());
    for (const unsigned long window : desktop.clientWindows())
        text += QLatin1Char(' ') + QString::number(window);
    for (const unsigned long window : windows) {
        text += QStringLiteral("; %1: type [%2] state [%3] viewable %4")
                    .arg(window)
                    .arg(desktop.atoms(window, "_NET_WM_WINDOW_TYPE").join(' '),
                         desktop.atoms(window, "_NET_WM_STATE").join(' '))
                    .arg(desktop.isViewable(window));
    }
    return text.toStdString();
}

TEST(PasteTargetFallback, TheEnginesWindowInFrontPastesIntoTheTopmostRegularWindowOfAnotherProgram)
{
    WindowManagerDisplay desktop;
    ASSERT_TRUE(desktop.isOpen());
    ASSERT_TRUE(desktop.hasWindowManager()) << "run through scripts/wm-display.sh";

    struct Case {
        QStringList windows; // mapped bottom first
        int target;          // index into windows; -1: none
    };
    const Case cases[] = {
        // The list of clients starts with the lowest: the target is the highest regular one.
        {{QStringLiteral("normal"), QStringLiteral("typed"), QStringLiteral("utility"), QStringLiteral("minimised")}, 1},
        {{QStringLiteral("typed"), QStringLiteral("normal")}, 1},
        // Nothing a user would paste into.
        {{QStringLiteral("utility"), QStringLiteral("minimised")}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windows.join(' ').toStdString());
        OtherProgram other(c.windows);
        ASSERT_EQ(other.windows().size(), c.windows.size());
        ASSERT_TRUE(waitUntil([&] {
            const QList<unsigned long> managed = desktop.clientWindows();
            for (int i = 0; i < c.windows.size(); ++i) {
                if (!managed.contains(other.windows()[i])
                    || desktop.isViewable(other.windows()[i]) == (c.windows[i] == QLatin1String("minimised")))
                    return false;
            }
            return true;
        }, 10000));

        // One of this process's windows in front, as Settings would be.
        QWindow settings;
        settings.setTitle(QStringLiteral("Settings"));
        settings.resize(320, 240);
        // Keys it takes are keys the target missed: counted for a failure's message.
        KeyCounter settingsKeys;
        settings.installEventFilter(&settingsKeys);
        settings.show();
        settings.requestActivate();
        // Settled: the window manager has given it the keyboard and Qt has heard so
        // (a late activation of its own would take the front back from the target).
        ASSERT_TRUE(waitUntil([&] {
            return desktop.activeWindow() == settings.winId() && desktop.inputFocus() == settings.winId()
                && settings.isActive();
        }, 10000));

        LogTail log;
        const std::optional<FrontmostApplication> target = choosePasteTarget(WindowSystem::shared());
        if (c.target < 0) {
            EXPECT_FALSE(target);
            EXPECT_TRUE(log.contains(QStringLiteral("WARNING: No target app found for paste"))) << log.text().toStdString();
            continue;
        }
        ASSERT_TRUE(target) << describe(desktop, other.windows());
        const unsigned long expected = other.windows()[c.target];
        EXPECT_EQ(target->windowId, expected);
        EXPECT_EQ(target->pid, other.pid());
        EXPECT_TRUE(log.contains(QStringLiteral("Saved target app (fallback): OrvanePasteTarget (PID: %1)").arg(other.pid())))
            << log.text().toStdString();

        // The paste: the target comes to the front, and the keys reach it and no other.
        ManualScheduler clock;
        X11TextPaster paster(&clock);
        TextInserter inserter(clock, paster);
        inserter.insertText(QStringLiteral("words for the editor"), target);
        // What the paste delay is for: the window manager has handed it the keyboard.
        EXPECT_TRUE(waitUntil([&] { return desktop.activeWindow() == expected && desktop.inputFocus() == expected; }, 10000))
            << describe(desktop, other.windows()) << "; focus " << desktop.inputFocus();
        // The key's release follows at once: on a busy machine a slow walk through
        // the gap in virtual time would outlast the server's key repeat delay.
        clock.advance(TextInserter::kPasteDelay);
        clock.advance(kLook);
        // A busy machine can finish the paste's preparation after the advances above:
        // virtual time keeps moving with each look, so no timer set later is stranded.
        int looks = 0;
        QElapsedTimer waited;
        waited.start();
        EXPECT_TRUE(waitUntil([&] {
            ++looks;
            clock.advance(kLook);
            return other.text(expected) == QStringLiteral("words for the editor");
        }, 10000)) << other.text(expected).toStdString() << "; " << looks << " looks in " << waited.elapsed() << " ms"
                   << "; keys: " << other.keys().join(", ").toStdString()
                   << "; events: " << other.events().join(", ").toStdString()
                   << "; focus " << desktop.inputFocus() << "; keys to Settings " << settingsKeys.presses
                   << "; log: " << log.text().toStdString();
        for (const unsigned long window : other.windows()) {
            if (window != expected) {
                EXPECT_EQ(other.text(window), QString()) << window;
            }
        }
    }
}

} // namespace
