// Dictated text pasted into a real xterm, which pastes the PRIMARY selection,
// while other programs read PRIMARY too: a reader at every change of owner,
// real clipboard managers from Debian's packages (CopyQ keeping the mouse
// selection, Parcellite with its primary option), and an xterm that answers
// late (stopped the moment the keys go out, as over a slow link). The user's
// own selection, here a shell command, must never reach the terminal.
// With ORVANE_PRIMARY_TABLE=1 every manager meets every delay ten times and
// the outcomes go to build/primary-loan-readers.md.

#include "platform/x11/X11TextPaster.h"
#include "support/fake/ManualScheduler.h"
#include "support/PrimaryReader.h"
#include "support/RealApplication.h"
#include "support/WaitInRealTime.h"
#include "support/ReportTable.h"
#include "support/WindowManagerDisplay.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

const QString kUserSelection = QStringLiteral("rm -rf ~/OLDSELECTION");

enum class Manager { none, reader, copyq, parcellite };

const char* nameOf(Manager manager)
{
    switch (manager) {
    case Manager::none: return "none";
    case Manager::reader: return "reader at every owner change";
    case Manager::copyq: return "CopyQ (check_selection)";
    case Manager::parcellite: return "Parcellite (use_primary)";
    }
    return "";
}

// A clipboard manager of the test's own, with its settings in a folder of its own.
class ClipboardManager {
public:
    explicit ClipboardManager(Manager kind)
        : m_kind(kind)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("COPYQ_SETTINGS_PATH"), m_home.filePath(QStringLiteral("copyq")));
        m_env = env;
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    ~ClipboardManager()
    {
        if (m_kind == Manager::copyq)
            copyq({QStringLiteral("exit")});
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(3000)) {
                m_process.kill();
                m_process.waitForFinished();
            }
        }
    }
    // Started and watching PRIMARY.
    bool start()
    {
        if (m_kind == Manager::parcellite) {
            QDir().mkpath(m_home.filePath(QStringLiteral("config/parcellite")));
            QFile rc(m_home.filePath(QStringLiteral("config/parcellite/parcelliterc")));
            if (!rc.open(QIODevice::WriteOnly))
                return false;
            rc.write("[rc]\nuse_copy=true\nuse_primary=true\nsynchronize=false\nrestore_empty=false\n");
            rc.close();
            m_process.start(QStringLiteral("parcellite"), {QStringLiteral("-n")});
            // Up and reading: it keeps the user's selection in its history file.
            return m_process.waitForStarted() && !m_process.waitForFinished(scaledWaitMs(1500));
        }
        // Storing the mouse selection from the start.
        QDir().mkpath(m_home.filePath(QStringLiteral("copyq/copyq")));
        QFile ini(m_home.filePath(QStringLiteral("copyq/copyq/copyq.ini")));
        if (!ini.open(QIODevice::WriteOnly))
            return false;
        ini.write("[Options]\ncheck_selection=true\n");
        ini.close();
        m_process.start(QStringLiteral("copyq"), {});
        if (!m_process.waitForStarted())
            return false;
        if (!waitUntil([&] { return copyq({QStringLiteral("eval"), QStringLiteral("1")}); }, 20000))
            return false;
        // Watching (its monitor starts after the server): a selection made now shows in its history.
        for (int attempt = 0; attempt < 20; ++attempt) {
            const QString probe = QStringLiteral("probe of the manager %1").arg(attempt);
            QGuiApplication::clipboard()->setText(probe, QClipboard::Selection);
            if (waitUntil([&] { return copyqRead().contains(probe); }, 1000))
                return true;
        }
        return false;
    }

private:
    // The client's answer; the main loop runs meanwhile, since this process
    // owns the selections CopyQ reads.
    std::optional<QString> copyqOutput(const QStringList& arguments)
    {
        QProcess client;
        client.setProcessEnvironment(m_env);
        client.start(QStringLiteral("copyq"), arguments);
        if (!waitUntil([&] { return client.state() == QProcess::NotRunning; }, 10000) || client.exitStatus() != QProcess::NormalExit
            || client.exitCode() != 0)
            return std::nullopt;
        return QString::fromUtf8(client.readAllStandardOutput());
    }
    bool copyq(const QStringList& arguments) { return copyqOutput(arguments).has_value(); }
    QString copyqRead()
    {
        return copyqOutput({QStringLiteral("read"), QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")}).value_or(QString());
    }

    Manager m_kind;
    QTemporaryDir m_home;
    QProcessEnvironment m_env;
    QProcess m_process;
};

// The terminal stopped as the keys go out and let run again `delay` later
// (real time): the X server keeps its keys, it asks for the selection late.
class LateTerminal {
public:
    LateTerminal(qint64 pid, std::chrono::milliseconds delay)
        : m_pid(pid)
        , m_delay(delay)
    {
    }
    ~LateTerminal() { resume(); }
    void stop()
    {
        if (m_delay == 0ms || m_thread.joinable())
            return;
        ::kill(pid_t(m_pid), SIGSTOP);
        m_thread = std::thread([this] {
            std::this_thread::sleep_for(m_delay);
            ::kill(pid_t(m_pid), SIGCONT);
        });
    }
    void resume()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    qint64 m_pid;
    std::chrono::milliseconds m_delay;
    std::thread m_thread;
};

struct Outcome {
    int dictated = 0, old = 0, nothing = 0, other = 0;
    int readByOthers = 0; // tries where another program read the lent text
    int givenBackOnRead = 0; // tries where the terminal's own read gave the user's selection back
};

class PrimaryLoanReaders : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(wm.isOpen());
        ASSERT_TRUE(waitUntil([&] { return wm.hasWindowManager(); }, 10000));
        ASSERT_TRUE(dir.isValid());
        file = dir.filePath(QStringLiteral("xterm.txt"));
        xterm = std::make_unique<RealApplication>(
            wm, QStringLiteral("xterm"),
            QStringList{QStringLiteral("-u8"), QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"), RealApplication::catInto(file)},
            QStringLiteral("XTerm"));
        ASSERT_TRUE(xterm->installed()) << "xterm is not installed (scripts/install-deps.sh)";
        ASSERT_TRUE(xterm->start());
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(file); }, 20000));
        target = FrontmostApplication{xterm->window(), xterm->pid(), QStringLiteral("XTerm")};
        paster.activate(target);
        ASSERT_TRUE(waitUntil([&] { return wm.activeWindow() == xterm->window(); }, 10000));
    }

    // One dictation pasted into the terminal, which answers `delay` late.
    void pasteOnce(int index, std::chrono::milliseconds delay, Outcome& outcome)
    {
        const QString dictated = QStringLiteral("dictated text %1").arg(index);
        const qsizetype before = RealApplication::readText(file).size();
        QGuiApplication::clipboard()->setText(kUserSelection, QClipboard::Selection);
        LateTerminal late(xterm->pid(), delay);
        QStringList notes;
        paster.setNoteSink([&](const QString& line) {
            if (line.startsWith(QStringLiteral("Paste: pressing ")))
                late.stop();
            notes << line;
        });
        paster.setClipboardText(dictated);
        paster.preparePaste(target);
        std::optional<bool> posted;
        paster.postPaste(target, [&](const PasteResult& result) { posted = result.posted; });
        const auto arrived = [&] { return RealApplication::readText(file).mid(before); };
        waitInRealTime(scheduler, [&] { return posted.has_value()
                            && (arrived() == dictated || arrived() == kUserSelection); }, 8000);
        late.resume();
        // Whatever else was on its way.
        waitInRealTime(scheduler, [] { return false; }, 300);
        const QString got = arrived();
        if (got == dictated)
            ++outcome.dictated;
        else if (got == kUserSelection)
            ++outcome.old;
        else if (got.isEmpty())
            ++outcome.nothing;
        else
            ++outcome.other;
        if (!notes.filter(QStringLiteral("PRIMARY read by another program")).isEmpty())
            ++outcome.readByOthers;
        // The loan ends: on the terminal's read, else at its time limit.
        waitInRealTime(scheduler, [&] { return scheduler.pendingCount() == 0 && scheduler.pendingExactCount() == 0; }, 10000);
        if (notes.filter(QStringLiteral("did not read the PRIMARY selection")).isEmpty())
            ++outcome.givenBackOnRead;
        paster.setNoteSink({});
    }

    WindowManagerDisplay wm;
    QTemporaryDir dir;
    QString file;
    std::unique_ptr<RealApplication> xterm;
    FrontmostApplication target;
    ManualScheduler scheduler;
    X11TextPaster paster{&scheduler};
};

struct Case {
    Manager manager;
    std::chrono::milliseconds delay;
};

QString row(const Case& c, int tries, const Outcome& o)
{
    return QStringLiteral("| %1 | xterm | %2 ms | %3 | dictated %4, old selection %5, nothing %6, other %7 | %8 | %9 |")
        .arg(QString::fromLatin1(nameOf(c.manager)))
        .arg(c.delay.count())
        .arg(tries)
        .arg(o.dictated)
        .arg(o.old)
        .arg(o.nothing)
        .arg(o.other)
        .arg(o.readByOthers)
        .arg(o.givenBackOnRead);
}

TEST_F(PrimaryLoanReaders, OnlyTheTerminalsOwnReadEndsTheLoan)
{
    const bool table = qEnvironmentVariable("ORVANE_PRIMARY_TABLE") == QLatin1String("1");
    std::vector<Case> cases;
    if (table) {
        for (const Manager manager : {Manager::none, Manager::reader, Manager::copyq, Manager::parcellite}) {
            for (const auto delay : {0ms, 50ms, 250ms, 800ms})
                cases.push_back({manager, delay});
        }
    } else {
        cases = {{Manager::reader, 0ms}, {Manager::reader, 250ms}, {Manager::copyq, 0ms}, {Manager::copyq, 250ms},
                 {Manager::parcellite, 800ms}};
    }
    const int tries = table ? 10 : 2;
    QStringList lines{QStringLiteral("| manager | terminal | answer delay | tries | what arrived | tries read by others | "
                                     "tries given back on the terminal's read |"),
                      QStringLiteral("|---|---|---|---|---|---|---|")};
    std::map<Manager, std::unique_ptr<ClipboardManager>> managers;
    std::unique_ptr<PrimaryReader> reader;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(nameOf(c.manager)) + ", " + std::to_string(c.delay.count()) + " ms late");
        // One manager at a time: the one of the case.
        if (c.manager == Manager::reader && !reader) {
            managers.clear();
            reader = std::make_unique<PrimaryReader>();
            ASSERT_TRUE(reader->isReady());
        } else if (c.manager != Manager::reader) {
            reader.reset();
        }
        if ((c.manager == Manager::copyq || c.manager == Manager::parcellite) && !managers.count(c.manager)) {
            managers.clear();
            auto manager = std::make_unique<ClipboardManager>(c.manager);
            ASSERT_TRUE(manager->start()) << nameOf(c.manager) << " did not start watching PRIMARY";
            managers[c.manager] = std::move(manager);
        }
        if (c.manager == Manager::none)
            managers.clear();
        Outcome outcome;
        for (int i = 0; i < tries; ++i)
            pasteOnce(index++, c.delay, outcome);
        lines << row(c, tries, outcome);
        EXPECT_EQ(outcome.old, 0) << "the user's old selection reached the terminal";
        EXPECT_EQ(outcome.dictated, tries);
        if (c.manager == Manager::reader) {
            EXPECT_EQ(outcome.readByOthers, tries) << "the reader read the lent text each time";
        }
        // Ended by the terminal's own read, not by the time limit.
        EXPECT_EQ(outcome.givenBackOnRead, tries);
    }
    publishTable(lines, QStringLiteral("primary-loan-readers.md"));
}

} // namespace
