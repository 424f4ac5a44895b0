// The data folder decides for every store in it at once: history, metrics and
// recordings follow a link of the user's to a folder of the user's (a place
// the user chose), and leave everything else exactly as it was: no read, no
// write, no rename, no new mode, not even a new time stamp.

#include "Helpers/Base/AppDataFolder.h"
#include "Helpers/History/ClipboardHistory.h"
#include "Helpers/History/WAVWriter.h"
#include "Helpers/Settings/AppSettings.h"
#include "Helpers/Telemetry/MetricsStore.h"
#include "Shared/CorruptFile.h"
#include "support/LogTail.h"
#include "support/fake/ManualScheduler.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <iostream>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Owner handed to planted folders and links by chown and lchown so they belong to a user other
// than the test's; only rows run as root use it.
constexpr uid_t kOtherUser = 65534;

// What a snapshot keeps of one entry; the status-change time moves on chmod, chown and writes, so
// even a store that changes only metadata makes two snapshots differ.
struct Seen {
    QByteArray bytes;
    mode_t mode = 0;
    uid_t owner = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const Seen& o) const
    {
        // timespec has no equality operator, so seconds and nanoseconds are compared field by
        // field and a touch within the same second still shows.
        return bytes == o.bytes && mode == o.mode && owner == o.owner && modified.tv_sec == o.modified.tv_sec
            && modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec
            && changed.tv_nsec == o.changed.tv_nsec;
    }
};

// Every entry under `root` (not following links), with its bytes, mode, owner and times.
std::map<QString, Seen> snapshot(const QString& root)
{
    std::map<QString, Seen> seen;
    const auto add = [&](const QString& path) {
        struct stat st {};
        // lstat records a link as itself, with its own owner and times, so a dangling link still
        // gives an entry; a path gone before lstat is skipped.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            return;
        Seen s{{}, st.st_mode, st.st_uid, st.st_mtim, st.st_ctim};
        // Only regular files are read: opening the FIFO row's entry for reading would block, and a
        // link is never read through.
        if (S_ISREG(st.st_mode)) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                s.bytes = file.readAll();
        }
        // Keyed by full path, so comparing two maps also catches entries added, removed or
        // renamed.
        seen[path] = s;
    };
    // The iterator lists only what lies under the root, and the root's own times change when
    // entries are made in it, so it is added separately.
    add(root);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        add(it.next());
    return seen;
}

void write(const QString& path, const QByteArray& bytes, mode_t mode)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
    // chmod runs after the file is written and closed, so the mode is exactly the one asked for
    // whatever the umask.
    file.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
}

class DataFolderRuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Installs the manual clock as the shared scheduler; TearDown clears it again before the
        // fixture, and with it the clock, is destroyed.
        Scheduler::setShared(&clock);
        // A seven-day retention, against which the planted recording dated 40 days back is
        // expired.
        AppSettings::shared().setAudioRetentionDays(7);
    }
    void TearDown() override { Scheduler::setShared(nullptr); }

    // Both paths sit inside tmp, so one snapshot of tmp covers the data folder and the target a
    // link points to.
    QString dir() const { return tmp.path() + QStringLiteral("/Orvane"); }
    QString elsewhere() const { return tmp.path() + QStringLiteral("/elsewhere"); }

    // What an earlier run (or another user) left in `folder`: a history, a
    // damaged metrics file and an old recording, all readable by others.
    void plantStores(const QString& folder) const
    {
        QDir().mkpath(folder + QStringLiteral("/recordings"));
        HistoryEntry old;
        old.id = QStringLiteral("0A1B2C3D-OLD");
        old.text = QStringLiteral("someone's words");
        old.timestamp = clock.now().addDays(-2);
        old.status = HistoryEntry::Status::success;
        // A JSON array holding one entry two days old; the followed-link test expects it second,
        // after the entry added in that run.
        write(folder + QStringLiteral("/history.json"), QJsonDocument(QJsonArray{old.toJson()}).toJson(), 0644);
        // Not a JSON array; the followed-link test expects it set aside beside the new file as
        // metrics.json.corrupt-*.
        write(folder + QStringLiteral("/metrics.json"), "not a list of records", 0644);
        write(folder + QStringLiteral("/recordings/rec_DEADBEEF.wav"),
              *WAVWriter::addHeader(QByteArray(3'200, '\1'), 16'000), 0644);
        ::chmod(QFile::encodeName(folder + QStringLiteral("/recordings")).constData(), 0755);
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        // Old enough for every clean-up to want it gone.
        const qint64 ms = clock.now().addDays(-40).toMSecsSinceEpoch();
        // Milliseconds split into whole seconds and nanoseconds, e.g. 1,234,567 ms gives 1,234 s
        // and 567,000,000 ns.
        const struct timespec at = {time_t(ms / 1000), long(ms % 1000) * 1'000'000};
        const struct timespec times[2] = {at, at};
        ::utimensat(AT_FDCWD, QFile::encodeName(folder + QStringLiteral("/recordings/rec_DEADBEEF.wav")).constData(),
                    times, AT_SYMLINK_NOFOLLOW);
    }

    // A start and a dictation as the engine runs them over `dir()`.
    struct Run {
        // The refusal text the history reports, or nullopt when the folder is used.
        std::optional<QString> problem;
        std::optional<QString> savedRecording;
        QStringList log;
    };
    // Runs the start-up clean-ups, saves a recording, adds and flushes an entry, then appends and
    // flushes one metric, all over dir().
    Run runStores() const
    {
        Run run;
        LogTail log;
        {
            // The stores live in an inner scope so they are destroyed before the log is read, and
            // anything they log while being destroyed ends up in run.log.
            ClipboardHistory history(dir());
            history.cleanupExpiredRecordings();
            history.cleanupOrphanedRecordings();
            run.savedRecording =
                history.saveRecordingData(*WAVWriter::addHeader(QByteArray(3'200, '\2'), 16'000), QStringLiteral("F00DF00D-1"));
            history.add(QStringLiteral("F00DF00D-1"), QStringLiteral("new words"), run.savedRecording, false,
                        HistoryEntry::Status::success, 0.1);
            history.flush();
            run.problem = history.recordingsFolderProblem();
            // Whatever happened to the folder, the new entry must still be held in memory.
            EXPECT_EQ(history.getAll().first().text, QStringLiteral("new words")) << "kept for this run at least";

            MetricsStore metrics(dir());
            TranscriptionMetric m;
            m.timestamp = clock.now();
            m.transcribeMs = 500;
            m.success = true;
            metrics.append(m);
            metrics.flushToDisk();
        }
        run.log = log.messages();
        return run;
    }

    QTemporaryDir tmp;
    ManualScheduler clock;
};
} // namespace

// Each row rebuilds tmp, plants one shape at dir(), snapshots the tree, runs the stores, and
// checks that the tree is unchanged and that both stores report the same refusal reason.
TEST_F(DataFolderRuleTest, AFolderThatIsNotTheUsersIsLeftExactlyAsItWasByEveryStore)
{
    enum class Shape { foreignFolder, linkToForeignFolder, foreignLinkToOwnFolder, fifo, file, linkToNothing };
    const struct {
        const char* what;
        Shape shape;
        bool needsRoot;
    } rows[] = {
        {"a folder of another user", Shape::foreignFolder, true},
        {"a link of the user's to a folder of another user", Shape::linkToForeignFolder, true},
        {"a link of another user to a folder of the user's", Shape::foreignLinkToOwnFolder, true},
        {"a FIFO", Shape::fifo, false},
        {"a file", Shape::file, false},
        {"a link to a folder that is not there (a disk not mounted)", Shape::linkToNothing, false},
    };
    const bool root = ::geteuid() == 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Handing a folder or link to another uid needs root, so those rows are skipped, with a
        // note on standard output, when not running as root.
        if (row.needsRoot && !root) {
            std::cout << "skipped (needs root to hand a folder to another user): " << row.what << '\n';
            continue;
        }
        // Each row starts from an empty tmp so nothing left by the previous row shapes this one.
        QDir(tmp.path()).removeRecursively();
        QDir().mkpath(tmp.path());
        QString expected;
        const QString target = elsewhere();
        switch (row.shape) {
        case Shape::foreignFolder:
            plantStores(dir());
            ASSERT_EQ(::chown(QFile::encodeName(dir()).constData(), kOtherUser, kOtherUser), 0);
            expected = QStringLiteral("belongs to another user");
            break;
        case Shape::linkToForeignFolder:
            plantStores(target);
            ASSERT_EQ(::chown(QFile::encodeName(target).constData(), kOtherUser, kOtherUser), 0);
            ASSERT_TRUE(QFile::link(target, dir()));
            expected = QStringLiteral("is a link to %1, a folder of another user").arg(target);
            break;
        case Shape::foreignLinkToOwnFolder:
            plantStores(target);
            ASSERT_TRUE(QFile::link(target, dir()));
            // lchown changes the link's own owner; the target stays the user's, so only the link
            // is foreign.
            ASSERT_EQ(::lchown(QFile::encodeName(dir()).constData(), kOtherUser, kOtherUser), 0);
            expected = QStringLiteral("is a link of another user");
            break;
        case Shape::fifo:
            ASSERT_EQ(::mkfifo(QFile::encodeName(dir()).constData(), 0644), 0);
            expected = QStringLiteral("is not a folder");
            break;
        case Shape::file:
            write(dir(), "a file of the user's", 0644);
            expected = QStringLiteral("is not a folder");
            break;
        case Shape::linkToNothing:
            // elsewhere() does not exist in this row, so the link dangles, and the expected text
            // carries the ENOENT wording.
            ASSERT_TRUE(QFile::link(target, dir()));
            expected = QStringLiteral("is a link to %1, which cannot be opened (No such file or directory)").arg(target);
            break;
        }
        const auto before = snapshot(tmp.path());

        const Run run = runStores();

        // Whole-tree equality covers the bytes, mode, owner, modification time and status-change
        // time of every entry, link or not.
        EXPECT_EQ(snapshot(tmp.path()), before) << "nothing read, written, renamed or re-moded";
        // Only the dangling-link row can fail this check; for the other shapes the conjunction is
        // false whatever exists at the target.
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/history.json")) && row.shape == Shape::linkToNothing)
            << "nothing is made at the end of a link that leads nowhere";
        // For the file row this reads "History not kept: <tmp>/Orvane is not a folder".
        const QString shown = QStringLiteral("History not kept: %1 %2").arg(dir(), expected);
        EXPECT_EQ(run.problem, shown);
        EXPECT_FALSE(run.savedRecording);
        const QString reason = QStringLiteral("(%1 %2)").arg(dir(), expected);
        EXPECT_TRUE(run.log.contains(QStringLiteral("ClipboardHistory: Refused the data folder %1; the history is kept in "
                                                    "memory only and nothing in the folder is read, written or changed")
                                         .arg(reason)))
            << run.log.join('\n').toStdString();
        EXPECT_TRUE(run.log.contains(
            QStringLiteral("[METRICS] Refused the data folder %1; metrics are kept in memory only").arg(reason)));
    }
}

// A link of the user's to a folder of the user's is where the user wants the
// data: all three stores live there, and the link stays a link.
TEST_F(DataFolderRuleTest, ALinkOfTheUsersToAFolderOfTheUsersIsFollowedByEveryStore)
{
    // Old stores are planted in elsewhere() and dir() becomes the user's own link to it, so every
    // store works through the link.
    plantStores(elsewhere());
    ASSERT_TRUE(QFile::link(elsewhere(), dir()));

    const Run run = runStores();

    EXPECT_EQ(run.problem, std::nullopt);
    // The id "F00DF00D-1" passed to saveRecordingData yields the name rec_F00DF00D.wav.
    ASSERT_EQ(run.savedRecording, QStringLiteral("rec_F00DF00D.wav"));
    EXPECT_TRUE(QFileInfo(dir()).isSymLink());
    // The new recording lands in the target, while the 40-day-old planted one is gone after the
    // clean-ups.
    EXPECT_TRUE(QFile::exists(elsewhere() + QStringLiteral("/recordings/rec_F00DF00D.wav")));
    EXPECT_FALSE(QFile::exists(elsewhere() + QStringLiteral("/recordings/rec_DEADBEEF.wav")))
        << "its own old recording was cleaned up there";
    QFile history(elsewhere() + QStringLiteral("/history.json"));
    ASSERT_TRUE(history.open(QIODevice::ReadOnly));
    const QJsonArray entries = QJsonDocument::fromJson(history.readAll()).array();
    // Newest first: the entry added in this run, then the planted one from two days earlier.
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries.at(0).toObject().value(QStringLiteral("text")).toString(), QStringLiteral("new words"));
    EXPECT_EQ(entries.at(1).toObject().value(QStringLiteral("text")).toString(), QStringLiteral("someone's words"));
    QFile metrics(elsewhere() + QStringLiteral("/metrics.json"));
    ASSERT_TRUE(metrics.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(metrics.readAll()).array().size(), 1);
    EXPECT_EQ(QDir(elsewhere()).entryList({QStringLiteral("metrics.json.corrupt-*")}).size(), 1)
        << "the damaged metrics file was kept aside beside it";
    struct stat st {};
    // stat follows the link, so this is the mode of the folder linked to.
    ASSERT_EQ(::stat(QFile::encodeName(elsewhere()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u) << "a folder the user linked to keeps its mode";
    // No store may log a refusal for a folder the user owns, reached through a link the user owns.
    for (const QString& line : run.log)
        EXPECT_FALSE(line.contains(QStringLiteral("Refused"))) << line.toStdString();
}

// A damaged file that is a link is set aside as the link itself: what it
// leads to, outside the folder, keeps its name, bytes, mode and times; a name
// already taken (even by a dangling link) is never replaced.
TEST_F(DataFolderRuleTest, SettingAsideNeverReachesThroughALink)
{
    // history.json is made a link to a file outside the folder, and the first set-aside name is
    // already taken by a dangling link.
    QDir().mkpath(dir());
    QDir().mkpath(elsewhere());
    const QString outside = elsewhere() + QStringLiteral("/notes.txt");
    write(outside, "the user's notes", 0644);
    const QString file = dir() + QStringLiteral("/history.json");
    ASSERT_TRUE(QFile::link(outside, file));
    const QDateTime now = clock.now();
    // The first name moveAside tries is the file name plus .corrupt- and the local time as
    // yyyyMMdd-HHmmss.
    const QString firstName = file + QStringLiteral(".corrupt-") + now.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // A dangling link: QFileInfo::exists reports it absent, yet the name is taken and must not be
    // replaced.
    ASSERT_TRUE(QFile::link(tmp.path() + QStringLiteral("/gone"), firstName)); // taken, by a dangling link
    const auto outsideBefore = snapshot(elsewhere());

    const QString aside = CorruptFile::moveAside(file, now);

    // With the first name taken, the next candidate is the same name with -1 appended.
    EXPECT_EQ(aside, firstName + QStringLiteral("-1"));
    EXPECT_TRUE(QFileInfo(aside).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(file) || QFileInfo(file).isSymLink());
    EXPECT_TRUE(QFileInfo(firstName).isSymLink()) << "the name already taken keeps what it had";
    EXPECT_EQ(QFileInfo(firstName).symLinkTarget(), tmp.path() + QStringLiteral("/gone"));
    // The notes the link pointed to keep their bytes, mode, owner and times.
    EXPECT_EQ(snapshot(elsewhere()), outsideBefore);
}
