// The debug log: line format, a fresh file per run with the previous one moved
// aside, five-day clean-up, emptying past 5 MB, and whole lines under load.

#include "Helpers/Base/DebugLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QStringList lines(const QString& path)
{
    QStringList out = QString::fromUtf8(readAll(path)).split(QLatin1Char('\n'));
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

class DebugLogTest : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QString folder() const { return tmp.path() + QStringLiteral("/com.kestrelworks.orvane.engine"); }
    QDateTime now = QDateTime(QDate(2026, 12, 13), QTime(9, 30, 5, 42));
    DebugLog::Clock clock() { return [this] { return now; }; }
    QStringList asideFiles() const { return QDir(folder()).entryList({QStringLiteral("debug-*")}, QDir::Files); }
};

TEST(DebugLogFormat, LineHasTimeFileStemLineAndMessage)
{
    const QDateTime t(QDate(2026, 1, 2), QTime(23, 4, 5, 6));
    EXPECT_EQ(DebugLog::formatLine(t, "/src/engine/Core/Dictation/RecordingController.cpp", 12, QStringLiteral("hello")),
              QStringLiteral("[23:04:05.006] [RecordingController:12] hello\n"));
    EXPECT_EQ(DebugLog::formatLine(t, "Makefile", 7, QStringLiteral("x")), QStringLiteral("[23:04:05.006] [Makefile:7] x\n"));
}

// Whatever a caller passes (a peer's text that slipped through unbounded), the
// log gains one line: no forged line, no terminal escape, no line past a bound.
TEST(DebugLogFormat, AMessageIsOneBoundedLineWithItsControlCharactersEscaped)
{
    const QDateTime t(QDate(2026, 1, 2), QTime(23, 4, 5, 6));
    EXPECT_EQ(DebugLog::formatLine(t, "a/b.tar.gz", 1, QStringLiteral("two\nlines")),
              QStringLiteral("[23:04:05.006] [b.tar:1] two\\nlines\n"));
    EXPECT_EQ(DebugLog::formatLine(t, "X.cpp", 2, QStringLiteral("a\r\n[00:00:00.000] [AppDelegate:156] OrvaneEngine ready!\x1b[2J")),
              QStringLiteral("[23:04:05.006] [X:2] a\\r\\n[00:00:00.000] [AppDelegate:156] OrvaneEngine ready!\\x1b[2J\n"));
    const QString huge = QStringLiteral("é\n").repeated(1'000'000);
    const QString line = DebugLog::formatLine(t, "X.cpp", 3, huge);
    EXPECT_EQ(line.count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(line.endsWith(QLatin1Char('\n')));
    EXPECT_LE(line.toUtf8().size(), DebugLog::kMaxMessageBytes + 64);
    EXPECT_TRUE(line.contains(QStringLiteral(" more bytes)")));
}

// The engine's one log call names the place that calls it, not its own.
TEST(DebugLogCall, StampsTheCallersFileAndLine)
{
    const QString marker = QStringLiteral("caller stamp %1").arg(QDateTime::currentMSecsSinceEpoch());
    const int line = __LINE__ + 1;
    debugLog(marker);
    const QStringList written = lines(DebugLog::shared().logPath()).filter(marker);
    ASSERT_EQ(written.size(), 1);
    EXPECT_TRUE(written[0].endsWith(QStringLiteral("] [DebugLog_test:%1] ").arg(line) + marker)) << written[0].toStdString();
}

TEST_F(DebugLogTest, FirstStartCreatesAPrivateFolderAndFileWithTheBanner)
{
    DebugLog log(folder(), clock());
    const QStringList l = lines(log.logPath());
    ASSERT_EQ(l.size(), 2);
    EXPECT_TRUE(l[0].endsWith(QStringLiteral("] === OrvaneShortcut Debug Log Started ===")));
    EXPECT_TRUE(l[0].startsWith(QStringLiteral("[09:30:05.042] [DebugLog:")));
    EXPECT_EQ(l[1].section(QStringLiteral("] "), 2), QStringLiteral("Log file: ") + log.logPath());
    EXPECT_TRUE(asideFiles().isEmpty());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(log.logPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(folder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(DebugLogTest, PreviousRunIsMovedAsideUnlessEmpty)
{
    QDir().mkpath(folder());
    writeFile(folder() + QStringLiteral("/debug.log"), QByteArray());
    { DebugLog first(folder(), clock()); }
    EXPECT_TRUE(asideFiles().isEmpty()) << "an empty previous log is not kept";

    now = now.addSecs(60);
    { DebugLog second(folder(), clock()); }
    ASSERT_EQ(asideFiles(), QStringList{QStringLiteral("debug-2026-12-13_093105.log")});
    EXPECT_TRUE(readAll(folder() + QStringLiteral("/debug-2026-12-13_093105.log")).contains("Debug Log Started"));
}

TEST_F(DebugLogTest, TwoStartsInOneSecondStillGiveAFreshLog)
{
    { DebugLog a(folder(), clock()); a.log(QStringLiteral("run one")); }
    { DebugLog b(folder(), clock()); b.log(QStringLiteral("run two")); }
    { DebugLog c(folder(), clock()); }
    EXPECT_EQ(asideFiles().size(), 1);
    EXPECT_EQ(lines(folder() + QStringLiteral("/debug.log")).size(), 2);
    // The fresh file is put in place whole: nothing half-made stays beside it.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(DebugLogTest, OldLogsGoAfterFiveDaysAndNothingElseIsTouched)
{
    QDir().mkpath(folder());
    const QStringList names{QStringLiteral("debug-old.log"), QStringLiteral("debug-other.txt"),
                            QStringLiteral("my-debug-file.log"), QStringLiteral("model.bin")};
    for (const QString& n : names)
        writeFile(folder() + QLatin1Char('/') + n, "x");
    const QDateTime created = QFileInfo(folder() + QStringLiteral("/debug-old.log")).birthTime().isValid()
        ? QFileInfo(folder() + QStringLiteral("/debug-old.log")).birthTime()
        : QFileInfo(folder() + QStringLiteral("/debug-old.log")).lastModified();

    now = created.addSecs(DebugLog::kOldLogAgeSeconds - 1);
    { DebugLog young(folder(), clock()); }
    EXPECT_TRUE(QFile::exists(folder() + QStringLiteral("/debug-old.log")));

    now = created.addSecs(DebugLog::kOldLogAgeSeconds + 1);
    { DebugLog old(folder(), clock()); }
    EXPECT_FALSE(QFile::exists(folder() + QStringLiteral("/debug-old.log")));
    for (const QString& n : names.mid(1))
        EXPECT_TRUE(QFile::exists(folder() + QLatin1Char('/') + n)) << n.toStdString();
    EXPECT_TRUE(QFile::exists(folder() + QStringLiteral("/debug.log")));
}

TEST_F(DebugLogTest, FileIsEmptiedOnlyPastTheLimitAndOnlyOnEveryHundredthLine)
{
    DebugLog log(folder(), clock()); // two banner lines: next write is the 3rd
    for (int i = 3; i < 100; ++i)
        log.log(QStringLiteral("line %1").arg(i));
    // Exactly at the limit nothing happens on the 100th line.
    ASSERT_TRUE(QFile::resize(log.logPath(), DebugLog::kMaxFileSize));
    log.log(QStringLiteral("line 100"));
    EXPECT_GT(QFileInfo(log.logPath()).size(), qint64(DebugLog::kMaxFileSize)) << "emptied at exactly the limit";

    // Line 100 took the file past the limit: the next line empties it first.
    const qint64 passed = QFileInfo(log.logPath()).size();
    log.log(QStringLiteral("line 101"));
    QStringList l = lines(log.logPath());
    ASSERT_EQ(l.size(), 2);
    EXPECT_TRUE(l[0].endsWith(QStringLiteral("=== Log rotated (was %1 bytes) ===").arg(passed)));
    EXPECT_TRUE(l[1].endsWith(QStringLiteral("line 101")));

    // Grown past it from outside: seen at the next hundredth line (the 200th
    // write, the notice counting as one), not before.
    ASSERT_TRUE(QFile::resize(log.logPath(), DebugLog::kMaxFileSize + 1));
    for (int i = 102; i < 199; ++i)
        log.log(QStringLiteral("line %1").arg(i));
    EXPECT_GT(QFileInfo(log.logPath()).size(), qint64(DebugLog::kMaxFileSize));
    const qint64 before = QFileInfo(log.logPath()).size();
    log.log(QStringLiteral("line 199"));
    l = lines(log.logPath());
    ASSERT_EQ(l.size(), 2);
    EXPECT_TRUE(l[0].endsWith(QStringLiteral("=== Log rotated (was %1 bytes) ===").arg(before)));
    EXPECT_TRUE(l[1].endsWith(QStringLiteral("line 199")));
    for (int i = 200; i < 300; ++i)
        log.log(QStringLiteral("line %1").arg(i));
    EXPECT_EQ(lines(log.logPath()).size(), 102);
}

// Long lines cannot carry the file past its limit by more than one line.
TEST_F(DebugLogTest, TheSizeLimitHoldsWithinOneLineWhateverTheLinesLength)
{
    DebugLog log(folder(), clock());
    const QString longest = QString(DebugLog::kMaxMessageBytes * 4, QLatin1Char('y'));
    qint64 largest = 0;
    for (int i = 0; i < 2000; ++i) {
        log.log(longest);
        largest = std::max(largest, QFileInfo(log.logPath()).size());
    }
    EXPECT_LE(largest, qint64(DebugLog::kMaxFileSize) + DebugLog::kMaxMessageBytes + 200);
    EXPECT_GE(largest, qint64(DebugLog::kMaxFileSize)) << "never reached the limit: the test says nothing";
}

TEST_F(DebugLogTest, ADeletedLogIsRecreatedPrivateWithTheNextLine)
{
    DebugLog log(folder(), clock());
    ASSERT_TRUE(QFile::remove(log.logPath()));
    log.log(QStringLiteral("after delete"));
    const QStringList l = lines(log.logPath());
    ASSERT_EQ(l.size(), 1);
    EXPECT_TRUE(l[0].endsWith(QStringLiteral("after delete")));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(log.logPath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Standard error of this process, sent to a file while the object lives.
class StderrCapture {
public:
    explicit StderrCapture(const QString& path)
        : m_path(path)
    {
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    QString text()
    {
        restore();
        return QString::fromUtf8(readAll(m_path));
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    QString m_path;
    int m_saved = -1;
};

// A log that cannot be written still leaves diagnostics: its lines go to
// standard error, with one notice per spell of failure (not one per line).
TEST_F(DebugLogTest, UnwritableLogGoesToStandardErrorWithOneNoticePerSpell)
{
    const QString blocker = tmp.path() + QStringLiteral("/blocker");
    writeFile(blocker, "file, not a folder"); // also stops root, unlike a read-only folder
    StderrCapture err(tmp.path() + QStringLiteral("/stderr.txt"));
    {
        DebugLog log(blocker + QStringLiteral("/sub"), clock());
        log.log(QStringLiteral("first unwritten line"));
        log.log(QStringLiteral("second unwritten line"));
        // The folder becomes writable: lines go to the file again and the spell ends...
        ASSERT_TRUE(QFile::remove(blocker));
        ASSERT_TRUE(QDir().mkpath(blocker + QStringLiteral("/sub")));
        log.log(QStringLiteral("written line"));
        EXPECT_TRUE(readAll(log.logPath()).contains("written line"));
        // ...and a second failure starts a new one.
        ASSERT_TRUE(QDir(blocker).removeRecursively());
        writeFile(blocker, "a file again");
        log.log(QStringLiteral("third unwritten line"));
    }
    const QString text = err.text();
    EXPECT_TRUE(text.contains(QStringLiteral("] === OrvaneShortcut Debug Log Started ===\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("] first unwritten line\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("] second unwritten line\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("] third unwritten line\n")));
    EXPECT_FALSE(text.contains(QStringLiteral("] written line\n"))) << "it reached the file";
    const QString notice = QStringLiteral("cannot be written (");
    EXPECT_EQ(text.count(notice), 2) << text.toStdString();
    EXPECT_TRUE(text.contains(blocker + QStringLiteral("/sub/debug.log")));
}

TEST_F(DebugLogTest, ManyThreadsGiveWholeLinesInPerThreadOrderIncludingARotation)
{
    DebugLog log(folder(), clock());
    constexpr int kThreads = 8;
    constexpr int kLines = 2000;
    // Push the file near the limit so a rotation happens during the run.
    ASSERT_TRUE(QFile::resize(log.logPath(), DebugLog::kMaxFileSize - 1000));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i)
                log.log(QStringLiteral("t%1 n%2 payload-payload-payload").arg(t).arg(i));
        });
    }
    for (auto& th : threads)
        th.join();

    const QStringList l = lines(log.logPath());
    ASSERT_FALSE(l.isEmpty());
    EXPECT_TRUE(l[0].contains(QStringLiteral("=== Log rotated"))) << l[0].toStdString();
    static const QRegularExpression shape(QStringLiteral(R"(^\[\d\d:\d\d:\d\d\.\d{3}\] \[DebugLog_test:\d+\] t(\d) n(\d+) payload-payload-payload$)"));
    int last[kThreads];
    std::fill(std::begin(last), std::end(last), -1);
    int counted = 0;
    for (int i = 1; i < l.size(); ++i) {
        const auto m = shape.match(l[i]);
        ASSERT_TRUE(m.hasMatch()) << "torn line: " << l[i].toStdString();
        const int t = m.captured(1).toInt();
        const int n = m.captured(2).toInt();
        EXPECT_GT(n, last[t]);
        last[t] = n;
        ++counted;
    }
    // Every line after the rotation is there, and each thread ended on its last line.
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(last[t], kLines - 1);
    EXPECT_GT(counted, 0);
}

} // namespace
