// history.json and metrics.json are read only up to a size their content can
// have: a far larger file (here 1 GiB, sparse, so the test costs no disk) is
// set aside unread with a clear line, and the store starts empty and quickly,
// without the file's size in memory.

#include "Helpers/History/ClipboardHistory.h"
#include "Helpers/History/HistoryFile.h"
#include "Helpers/Settings/AppSettings.h"
#include "Helpers/Telemetry/MetricsStore.h"
#include "support/LogTail.h"
#include "support/fake/ManualScheduler.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr qint64 kGiB = qint64(1) << 30;

long peakRssKb()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A file of `size` bytes that starts like the store's own and holds nothing else.
void writeSparse(const QString& path, const QByteArray& start, qint64 size)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(start);
    file.close();
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), off_t(size)), 0);
}
} // namespace

TEST(StoreFileBoundsTest, AFileFarLargerThanItsStoreEverWritesIsSetAsideUnread)
{
    ManualScheduler clock;
    Scheduler::setShared(&clock);
    AppSettings::shared().setAudioRetentionDays(7);
    const QByteArray startOfHistory = R"([{"id":"A","text":"words","timestamp":"2026-12-13T08:00:00Z","formatted":false},)";
    const QByteArray startOfMetrics = R"([{"timestamp":"2026-12-13T08:00:00Z","recordingDurationSec":1,)";
    const struct {
        const char* file;
        QByteArray start;
        QString line; // the clear line, before the one naming where it went
        std::function<qsizetype(const QString& dir)> openStore; // entries the store starts with
    } rows[] = {
        {"history.json", startOfHistory,
         QStringLiteral("ClipboardHistory: history.json is larger than 16 MiB, far beyond any history; it is not read"),
         [](const QString& dir) { return ClipboardHistory(dir).getAll().size(); }},
        {"metrics.json", startOfMetrics,
         QStringLiteral("[METRICS] metrics.json is unreadable (larger than 2 MiB, far beyond any metrics); moved aside to "),
         [](const QString& dir) { return qsizetype(MetricsStore(dir).count()); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        QTemporaryDir tmp;
        const QString dir = tmp.path() + QStringLiteral("/Orvane");
        QDir().mkpath(dir);
        const QString path = dir + QLatin1Char('/') + QLatin1String(row.file);
        writeSparse(path, row.start, kGiB);
        const long peakBefore = peakRssKb();
        LogTail log;

        EXPECT_EQ(row.openStore(dir), 0);

        EXPECT_LT(peakRssKb() - peakBefore, 64 * 1024) << "the file was never read whole";
        const QStringList lines = log.messages();
        EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [&](const QString& line) { return line.startsWith(row.line); }))
            << lines.join('\n').toStdString();
        const QStringList aside = QDir(dir).entryList({QLatin1String(row.file) + QStringLiteral(".corrupt-*")});
        ASSERT_EQ(aside.size(), 1) << "kept aside, not deleted";
        EXPECT_EQ(QFileInfo(dir + QLatin1Char('/') + aside.first()).size(), kGiB);
        EXPECT_FALSE(QFileInfo(path).size() >= kGiB) << "the store's next save starts a fresh file";
    }
    Scheduler::setShared(nullptr);
}

// The bound leaves room for what the history really holds: 10,000 failed
// dictations beside 50 long transcripts load whole.
TEST(StoreFileBoundsTest, ALongRealHistoryIsWellWithinTheBound)
{
    ManualScheduler clock;
    Scheduler::setShared(&clock);
    QTemporaryDir tmp;
    const QString dir = tmp.path() + QStringLiteral("/Orvane");
    QList<HistoryEntry> entries;
    for (int i = 0; i < 10'050; ++i) {
        HistoryEntry e;
        e.id = QStringLiteral("%1-0000-0000-0000-000000000000").arg(i, 8, 10, QLatin1Char('0'));
        e.timestamp = clock.now().addSecs(-60 * i).toUTC();
        e.audioFile = QStringLiteral("rec_%1.wav").arg(i, 8, 10, QLatin1Char('0'));
        e.durationSeconds = 12.5;
        if (i < 50) {
            e.text = QString(8'000, QLatin1Char('w')); // ten minutes of speech
            e.status = HistoryEntry::Status::success;
        } else {
            e.text = HistoryEntry::failedPlaceholder();
            e.status = HistoryEntry::Status::failed;
        }
        entries.append(e);
    }
    {
        HistoryFile file(dir + QStringLiteral("/history.json"));
        QDir().mkpath(dir);
        file.save(entries);
        file.flush();
    }
    EXPECT_LT(QFileInfo(dir + QStringLiteral("/history.json")).size(), HistoryFile::kMaxFileBytes / 4);
    EXPECT_EQ(ClipboardHistory(dir).getAll().size(), 10'050);
    Scheduler::setShared(nullptr);
}
