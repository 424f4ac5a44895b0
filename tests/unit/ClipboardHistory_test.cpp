/*
 * Checks a dictation history that is kept as a JSON list in a data folder, with its audio files in
 * a recordings subfolder. The history adds entries newest first, prunes them by count and age,
 * saves with private modes, reloads, updates and deletes entries along with their audio, and
 * applies the retention setting. A ManualScheduler installed as the shared scheduler supplies
 * every "now", so tests set ages by backdating entry timestamps and file modification times
 * against clock.now(). Helpers write history.json and recordings directly, recreating what earlier
 * runs left on disk. The later tests cover recovery of recordings no entry names, setting aside an
 * undecodable history file, and refusing a recordings folder that is a link or belongs to another
 * user.
 */
#include "Helpers/History/ClipboardHistory.h"
#include "Helpers/History/WAVWriter.h"
#include "Helpers/Settings/AppSettings.h"
#include "support/LogTail.h"
#include "support/fake/ManualScheduler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Status = HistoryEntry::Status;

namespace {
// Seconds in a day, used for the age arguments.
constexpr qint64 kDay = 86'400;

// Returns the permission bits of path, or 0 when stat fails. stat follows links, so a link reports
// its target's mode.
unsigned mode(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

class ClipboardHistoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Installed so the history reads this manual clock. TearDown clears it again, so no later
        // test reaches a fixture that has been destroyed.
        Scheduler::setShared(&clock);
        // Each test starts from a retention of 7 days; some tests change it afterwards.
        AppSettings::shared().setAudioRetentionDays(7);
    }
    void TearDown() override { Scheduler::setShared(nullptr); }

    QString dir() const { return tmp.path() + QStringLiteral("/Orvane"); }
    QString historyPath() const { return dir() + QStringLiteral("/history.json"); }
    QString recordings() const { return dir() + QStringLiteral("/recordings"); }

    // Builds an entry dated ageSeconds before clock.now(). Only a success gets "text <id>"; a
    // failure, noSpeech or missing status gets the failure placeholder text.
    HistoryEntry entry(const QString& id, qint64 ageSeconds, std::optional<Status> status = Status::success,
                       std::optional<QString> audio = std::nullopt) const
    {
        HistoryEntry e;
        e.id = id;
        e.text = status == Status::success ? QStringLiteral("text ") + id : QStringLiteral("(Transcription failed)");
        e.timestamp = clock.now().addSecs(-ageSeconds);
        e.status = status;
        e.audioFile = audio;
        return e;
    }
    // Writes history.json as a previous run would have left it (newest first).
    void writeHistory(const QList<HistoryEntry>& entries) const
    {
        QDir().mkpath(dir());
        // Entries go into the array in the order given, so callers list them newest first, as a
        // saved history is.
        QJsonArray array;
        for (const HistoryEntry& e : entries)
            array.append(e.toJson());
        QFile file(historyPath());
        // An ASSERT inside a void helper returns only from the helper, and the test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(array).toJson());
    }
    // Writes arbitrary bytes as history.json, for the undecodable-file tests.
    void writeRaw(const QByteArray& bytes) const
    {
        QDir().mkpath(dir());
        QFile file(historyPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // A recording as the engine writes it: 0.1 s of 16 kHz mono 16-bit audio.
    void makeRecording(const QString& name, qint64 ageSeconds = 0) const
    {
        // The header announces 3,200 data bytes at 16,000 Hz. At 2 bytes per mono sample that is
        // 1,600 samples, or 0.1 s, and the file is 44 + 3,200 = 3,244 bytes.
        plant(name, ageSeconds, [](const QString& path) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly)
                && file.write(*WAVWriter::addHeader(QByteArray(3'200, '\1'), 16'000)) == 3'244;
        });
    }
    // Puts whatever `make` makes at recordings/`name`, modified `ageSeconds` ago
    // (the entry's own time: a link's, not its target's).
    void plant(const QString& name, qint64 ageSeconds, const std::function<bool(const QString&)>& make) const
    {
        QDir().mkpath(recordings());
        const QString path = recordings() + QLatin1Char('/') + name;
        ASSERT_TRUE(make(path)) << name.toStdString();
        const qint64 ms = clock.now().addSecs(-ageSeconds).toMSecsSinceEpoch();
        // Splits milliseconds into seconds and nanoseconds; 1,500 ms becomes {1, 500,000,000}.
        const struct timespec at = {time_t(ms / 1000), long(ms % 1000) * 1'000'000};
        const struct timespec times[2] = {at, at};
        // AT_SYMLINK_NOFOLLOW dates a link itself rather than its target. The access and
        // modification times both get the same value.
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0)
            << name.toStdString();
    }
    // QFile::exists follows links, so a dangling link reads as absent here.
    bool recordingExists(const QString& name) const { return QFile::exists(recordings() + QLatin1Char('/') + name); }
    static QStringList ids(const QList<HistoryEntry>& entries)
    {
        QStringList result;
        for (const HistoryEntry& e : entries)
            result.append(e.id);
        return result;
    }
    // Returns an empty array when the file cannot be opened.
    QByteArray fileBytes() const
    {
        QFile file(historyPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir tmp;
    ManualScheduler clock;
};
} // namespace

TEST_F(ClipboardHistoryTest, AddSavesNewestFirstAndSurvivesAReload)
{
    LogTail log;
    {
        ClipboardHistory history(dir());
        // The first entry is added with a duration of 1.5 s; the clock is then advanced 1.5 s
        // before the second is added.
        history.add(QStringLiteral("first"), QStringLiteral("one"), std::nullopt, false, Status::success, 1.5);
        clock.advance(std::chrono::milliseconds(1'500));
        history.add(QStringLiteral("second"), QStringLiteral("two"), QStringLiteral("rec_second.wav"), true,
                    std::nullopt, std::nullopt);
        EXPECT_EQ(ids(history.getAll()), (QStringList{"second", "first"}));
        // getRecent(n) returns at most n entries and never more than the history holds.
        EXPECT_EQ(ids(history.getRecent(1)), QStringList{"second"});
        EXPECT_EQ(history.getRecent(10).size(), 2);
    }
    EXPECT_TRUE(log.messages().contains(QStringLiteral("ClipboardHistory: Added entry second, total: 2")));
    // The folder must be 0700 and the file 0600, readable by the owner only.
    EXPECT_EQ(mode(dir()), 0700u);
    EXPECT_EQ(mode(historyPath()), 0600u);
    const QByteArray bytes = fileBytes();
    EXPECT_TRUE(bytes.contains("\n    {")) << "pretty printed";
    // No "null" appears, so an absent optional field is left out of the JSON rather than written
    // as null.
    EXPECT_FALSE(bytes.contains("null"));

    ClipboardHistory reloaded(dir());
    const QList<HistoryEntry> all = reloaded.getAll();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].id, QStringLiteral("second"));
    EXPECT_EQ(all[0].audioFile, QStringLiteral("rec_second.wav"));
    EXPECT_FALSE(all[0].status.has_value());
    EXPECT_EQ(all[1].durationSeconds, 1.5);
    // The second entry was added at 1.5 s past the clock's start second. It comes back at 08:00:01
    // with 0 ms, so it was stored truncated to the whole second, not rounded up to 08:00:02.
    EXPECT_EQ(all[0].timestamp.time().msec(), 0) << "stored to the whole second";
    EXPECT_EQ(all[0].timestamp, QDateTime(clock.now().date(), QTime(8, 0, 1), Qt::UTC));
}

TEST_F(ClipboardHistoryTest, PruneKeepsFiftySuccessesAndEveryRecentFailure)
{
    // 50 successes with two failures among them; the 51st success pushes out the oldest success only.
    QList<HistoryEntry> stored;
    // ok0 is the newest at 100 s and ok49 the oldest at 149 s. bad10 and bad49 follow the success
    // of the same age, giving 52 entries in all.
    for (int i = 0; i < 50; ++i) {
        stored.append(entry(QStringLiteral("ok%1").arg(i), 100 + i, Status::success, QStringLiteral("rec_ok%1.wav").arg(i)));
        makeRecording(QStringLiteral("rec_ok%1.wav").arg(i));
        if (i == 10 || i == 49)
            stored.append(entry(QStringLiteral("bad%1").arg(i), 100 + i, Status::failed));
    }
    writeHistory(stored);
    ClipboardHistory history(dir());
    EXPECT_EQ(history.getAll().size(), 52);

    // This 51st success pushes out ok49 alone. Both failures survive, including bad49, which is as
    // old as ok49, so the cap of 50 counts successes only: 50 + 2 = 52.
    history.add(QStringLiteral("new"), QStringLiteral("fresh"), std::nullopt, false, Status::success, std::nullopt);
    const QStringList after = ids(history.getAll());
    EXPECT_EQ(after.size(), 52);
    EXPECT_EQ(after.first(), QStringLiteral("new"));
    EXPECT_FALSE(after.contains(QStringLiteral("ok49")));
    EXPECT_TRUE(after.contains(QStringLiteral("bad49")));
    EXPECT_TRUE(after.contains(QStringLiteral("bad10")));
    // Left without an entry it would come back at the next start as a failed dictation.
    EXPECT_FALSE(recordingExists(QStringLiteral("rec_ok49.wav")));
    EXPECT_TRUE(recordingExists(QStringLiteral("rec_ok48.wav")));
    // Flushing writes the pruned list, which a fresh instance then reads back.
    history.flush();
    EXPECT_EQ(ids(ClipboardHistory(dir()).getAll()), after) << "the pruned list was saved";
}

TEST_F(ClipboardHistoryTest, PruneDropsEntriesThirtyCalendarDaysOldWithTheirRecordings)
{
    LogTail log;
    makeRecording(QStringLiteral("rec_old.wav"));
    makeRecording(QStringLiteral("rec_shared.wav"));
    // The ages sit at the 30-day edge. One second under 30 days is kept; exactly 30 days and 31
    // days are both dropped, whatever their status.
    writeHistory({
        entry(QStringLiteral("young"), 30 * kDay - 1, Status::success, QStringLiteral("rec_shared.wav")),
        entry(QStringLiteral("old"), 30 * kDay, Status::failed, QStringLiteral("rec_old.wav")),
        entry(QStringLiteral("older"), 31 * kDay, Status::success, QStringLiteral("rec_shared.wav")),
    });
    ClipboardHistory history(dir());
    EXPECT_EQ(ids(history.getAll()), QStringList{"young"});
    EXPECT_FALSE(recordingExists(QStringLiteral("rec_old.wav")));
    // rec_shared is named both by the dropped "older" entry and by the kept "young" one, so it
    // stays. rec_old had only its own dropped entry and goes.
    EXPECT_TRUE(recordingExists(QStringLiteral("rec_shared.wav"))) << "still named by a kept entry";
    EXPECT_TRUE(log.messages().contains(QStringLiteral("ClipboardHistory: Pruned 2 entries")));
    history.flush();
    EXPECT_EQ(ids(ClipboardHistory(dir()).getAll()), QStringList{"young"});
}

TEST_F(ClipboardHistoryTest, RetentionCleanupDropsOldFailuresAndOldRecordings)
{
    makeRecording(QStringLiteral("rec_fail.wav"));
    makeRecording(QStringLiteral("rec_ok.wav"));
    makeRecording(QStringLiteral("rec_new.wav"));
    // With 7 days of retention, the failure at 10 days loses its entry and its file. The success
    // at 10 days keeps its entry and text but loses its audio. The failure at 6 days keeps
    // everything.
    writeHistory({
        entry(QStringLiteral("new"), 6 * kDay, Status::failed, QStringLiteral("rec_new.wav")),
        entry(QStringLiteral("ok"), 10 * kDay, Status::success, QStringLiteral("rec_ok.wav")),
        entry(QStringLiteral("fail"), 10 * kDay, Status::failed, QStringLiteral("rec_fail.wav")),
    });
    ClipboardHistory history(dir());
    LogTail log;
    history.cleanupExpiredRecordings();

    const QList<HistoryEntry> all = history.getAll();
    EXPECT_EQ(ids(all), (QStringList{"new", "ok"}));
    EXPECT_EQ(all[1].text, QStringLiteral("text ok"));
    EXPECT_FALSE(all[1].audioFile.has_value());
    EXPECT_EQ(all[0].audioFile, QStringLiteral("rec_new.wav"));
    EXPECT_FALSE(recordingExists(QStringLiteral("rec_ok.wav")));
    EXPECT_FALSE(recordingExists(QStringLiteral("rec_fail.wav")));
    EXPECT_TRUE(recordingExists(QStringLiteral("rec_new.wav")));
    // The log gives the retention, a cutoff of clock.now() minus 7 days, the total and the expired
    // count.
    EXPECT_TRUE(log.contains(QStringLiteral("ClipboardHistory: Retention cleanup — 7 days, cutoff=2026-12-06 08:00:00 +0000, "
                                            "total=3, expired noSpeech/failed=1")));
    EXPECT_TRUE(log.contains(QStringLiteral("ClipboardHistory: Cleaned up 2 expired recording(s), removed 1 "
                                            "no-speech/failed entries (retention: 7 days)")));
    history.flush();
    EXPECT_EQ(ids(ClipboardHistory(dir()).getAll()), (QStringList{"new", "ok"}));
}

// 2^32 + 1 days once wrapped to 1 day and deleted a 3-day-old recording.
TEST_F(ClipboardHistoryTest, HugeRetentionClampsInsteadOfWrapping)
{
    // 4,294,967,297 is 2^32 + 1. Read as a retention it is clamped to 2,147,483,647 days, so the
    // 3-day-old failure and its recording survive.
    AppSettings::shared().defaults().set(QStringLiteral("audioRetentionDays"), QVariant::fromValue<qlonglong>(4294967297LL));
    makeRecording(QStringLiteral("rec_fail.wav"));
    writeHistory({entry(QStringLiteral("fail"), 3 * kDay, Status::failed, QStringLiteral("rec_fail.wav"))});
    ClipboardHistory history(dir());
    LogTail log;
    history.cleanupExpiredRecordings();
    EXPECT_EQ(ids(history.getAll()), QStringList{"fail"});
    EXPECT_TRUE(recordingExists(QStringLiteral("rec_fail.wav")));
    EXPECT_TRUE(log.contains(QStringLiteral("ClipboardHistory: Retention cleanup — 2147483647 days, "))) << log.text().toStdString();
}

TEST_F(ClipboardHistoryTest, RetentionZeroDoesNothing)
{
    // A retention of 0 turns the clean-up off.
    AppSettings::shared().setAudioRetentionDays(0);
    makeRecording(QStringLiteral("rec_fail.wav"));
    writeHistory({entry(QStringLiteral("fail"), 10 * kDay, Status::failed, QStringLiteral("rec_fail.wav"))});
    const QByteArray before = fileBytes();
    ClipboardHistory history(dir());
    history.cleanupExpiredRecordings();
    EXPECT_EQ(history.getAll().size(), 1);
    EXPECT_TRUE(recordingExists(QStringLiteral("rec_fail.wav")));
    // The history file's bytes stay the same, so the file is not even rewritten.
    EXPECT_EQ(fileBytes(), before);
}

TEST_F(ClipboardHistoryTest, RetryableFailedNeedsAFailureAndItsRecording)
{
    // An entry with no status but with a recording counts as retryable, even though its text is
    // the no-speech placeholder.
    HistoryEntry placeholder = entry(QStringLiteral("nostatus"), 60, std::nullopt, QStringLiteral("rec_a.wav"));
    placeholder.text = QStringLiteral("(No speech detected)");
    writeHistory({
        placeholder,
        entry(QStringLiteral("ok"), 70, Status::success, QStringLiteral("rec_b.wav")),
        entry(QStringLiteral("nofile"), 80, Status::failed, QStringLiteral("rec_missing.wav")),
        entry(QStringLiteral("noaudio"), 90, Status::noSpeech),
        entry(QStringLiteral("failed"), 100, Status::failed, QStringLiteral("rec_c.wav")),
    });
    for (const char* name : {"rec_a.wav", "rec_b.wav", "rec_c.wav"})
        makeRecording(QString::fromLatin1(name));
    ClipboardHistory history(dir());
    // Retryable entries need a failed or missing status and a recording that exists; they come
    // newest first. The success, the failure whose file is missing, and the noSpeech entry without
    // audio are all left out.
    EXPECT_EQ(ids(history.getRetryableFailed()), (QStringList{"nostatus", "failed"}));
    QFile::remove(recordings() + QStringLiteral("/rec_a.wav"));
    // The file's presence is checked on every call, so deleting rec_a drops that entry at once.
    EXPECT_EQ(ids(history.getRetryableFailed()), QStringList{"failed"});
}

TEST_F(ClipboardHistoryTest, UpdateAndDelete)
{
    makeRecording(QStringLiteral("rec_f.wav"));
    writeHistory({entry(QStringLiteral("f"), 60, Status::failed, QStringLiteral("rec_f.wav")),
                  entry(QStringLiteral("g"), 70)});
    ClipboardHistory history(dir());

    // A nullopt status changes the text and keeps the current status, failed.
    history.update(QStringLiteral("f"), QStringLiteral("retried text"), std::nullopt);
    EXPECT_EQ(history.getAll()[0].text, QStringLiteral("retried text"));
    EXPECT_EQ(history.getAll()[0].status, Status::failed);
    history.update(QStringLiteral("f"), QStringLiteral("done"), Status::success);
    history.flush();
    EXPECT_EQ(ClipboardHistory(dir()).getAll()[0].status, Status::success);

    // An unknown id makes deleteEntry and update do nothing: after a flush the file's bytes are
    // the same and nothing is logged.
    const QByteArray before = fileBytes();
    LogTail log;
    history.deleteEntry(QStringLiteral("nobody"));
    history.update(QStringLiteral("nobody"), QStringLiteral("x"), Status::failed);
    history.flush();
    EXPECT_EQ(fileBytes(), before);
    EXPECT_TRUE(log.messages().isEmpty());

    // Deleting an entry also removes its recording.
    history.deleteEntry(QStringLiteral("f"));
    EXPECT_EQ(ids(history.getAll()), QStringList{"g"});
    EXPECT_FALSE(recordingExists(QStringLiteral("rec_f.wav")));
    EXPECT_TRUE(log.messages().contains(QStringLiteral("ClipboardHistory: Deleted entry f")));
    history.flush();
    EXPECT_EQ(ids(ClipboardHistory(dir()).getAll()), QStringList{"g"});
}

TEST_F(ClipboardHistoryTest, RecordingsNeverOverwriteAndDeleteRecordingClearsTheName)
{
    ClipboardHistory history(dir());
    // The name is "rec_" plus the id's first 8 characters. The second id shares that prefix, so it
    // must get a different name rather than overwrite the first file.
    const auto first = history.saveRecordingData("first", QStringLiteral("ABCDEFGH-1111"));
    const auto second = history.saveRecordingData("second", QStringLiteral("ABCDEFGH-2222"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, QStringLiteral("rec_ABCDEFGH.wav"));
    EXPECT_NE(*second, *first);
    history.flushRecordings(); // the bytes follow on the writer's thread
    QFile a(recordings() + QLatin1Char('/') + *first);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), QByteArray("first"));
    // The recording must be 0600 and its folder 0700.
    EXPECT_EQ(mode(a.fileName()), 0600u);
    EXPECT_EQ(mode(recordings()), 0700u);
    // getRecordingURL gives the full path of a recording that exists and nothing for one that does
    // not.
    EXPECT_EQ(history.getRecordingURL(*second), recordings() + QLatin1Char('/') + *second);
    EXPECT_FALSE(history.getRecordingURL(QStringLiteral("rec_nothere.wav")));

    history.add(QStringLiteral("ABCDEFGH-1111"), QStringLiteral("t"), *first, false, Status::success, 1.0);
    LogTail log;
    // deleteRecording removes the file and clears the entry's audio name, but keeps the entry.
    history.deleteRecording(QStringLiteral("ABCDEFGH-1111"));
    EXPECT_FALSE(history.getAll()[0].audioFile.has_value());
    EXPECT_FALSE(QFile::exists(a.fileName()));
    EXPECT_TRUE(log.messages().contains(QStringLiteral("ClipboardHistory: Immediately deleted recording for entry ABCDEFGH-1111")));
    history.flush();
    EXPECT_FALSE(ClipboardHistory(dir()).getAll()[0].audioFile.has_value());
}

TEST_F(ClipboardHistoryTest, NamesThatLeaveTheFolderAreTreatedAsMissing)
{
    QFile outside(dir() + QStringLiteral("/keep.wav"));
    QDir().mkpath(recordings());
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.close();
    // A recording name that climbs out with "../" is treated as missing everywhere: the entry is
    // not retryable, it has no URL, and deleting it leaves the outside file in place.
    writeHistory({entry(QStringLiteral("evil"), 60, Status::failed, QStringLiteral("../keep.wav"))});
    ClipboardHistory history(dir());
    EXPECT_TRUE(history.getRetryableFailed().isEmpty());
    EXPECT_FALSE(history.getRecordingURL(QStringLiteral("../keep.wav")));
    history.deleteEntry(QStringLiteral("evil"));
    EXPECT_TRUE(outside.exists());
}

// Only a regular file inside recordings/ is a recording: not a link (to a file
// anywhere), not a FIFO (which would block whoever reads it).
TEST_F(ClipboardHistoryTest, ALinkOrAFifoUnderARecordingsNameIsNoRecording)
{
    QDir().mkpath(recordings());
    QFile outside(dir() + QStringLiteral("/private.txt"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write("not a recording");
    outside.close();
    const struct {
        const char* name;
        std::function<bool(const QString&)> plant;
    } rows[] = {
        {"rec_link.wav", [&](const QString& p) { return QFile::link(outside.fileName(), p); }},
        {"rec_fifo.wav", [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; }},
        {"rec_dir.wav", [](const QString& p) { return QDir().mkdir(p); }},
    };
    QList<HistoryEntry> entries;
    for (const auto& row : rows) {
        // Puts a link, a FIFO or a folder at a recording's name, each named by a failed entry.
        ASSERT_TRUE(row.plant(recordings() + QLatin1Char('/') + QLatin1String(row.name))) << row.name;
        entries << entry(QString::fromLatin1(row.name), 60, Status::failed, QString::fromLatin1(row.name));
    }
    writeHistory(entries);
    ClipboardHistory history(dir());
    // None of the three counts as a recording, so there are no retryable entries and no URLs.
    EXPECT_TRUE(history.getRetryableFailed().isEmpty());
    for (const auto& row : rows)
        EXPECT_FALSE(history.getRecordingURL(QString::fromLatin1(row.name))) << row.name;
}

// A recording no entry names is a dictation the engine was stopped in (killed
// between the recording's write and its outcome): it becomes a failed,
// retryable entry for as long as a failed entry would keep it; other files go
// once an hour old, recordings once past that time.
TEST_F(ClipboardHistoryTest, OrphanCleanupKeepsUnnamedRecordingsAsFailedEntries)
{
    // Each row pairs a retention with one unnamed file and its age. Recordings are adopted up to
    // the cutoff seen in the rows: the retention when it is 7, 30 days when it is 0, and still 30
    // days when it is 90. Past the cutoff they are deleted. Files not named like recordings are
    // never touched, whatever their age.
    const struct {
        int retentionDays;
        const char* name;
        qint64 ageSeconds;
        bool kept;      // still on disk
        bool recovered; // named by a new failed entry
    } rows[] = {
        {7, "rec_named.wav", 5 * 3600, true, false},
        {7, "rec_30minute.wav", 30 * 60, true, true},
        {7, "rec_61minute.wav", 61 * 60, true, true},
        {7, "rec_6daysold.wav", 6 * kDay, true, true},
        {7, "rec_8daysold.wav", 8 * kDay, false, false}, // past the recordings' retention
        {7, "notes-30min.tmp", 30 * 60, true, false},
        {7, "notes-61min.tmp", 61 * 60, true, false},   // not a recording: never touched
        {0, "rec_8daysold.wav", 8 * kDay, true, true},  // no kept recordings: failed entries keep theirs
        {0, "rec_31days__.wav", 31 * kDay, false, false}, // past the failed entries' 30 days
        {90, "rec_29days__.wav", 29 * kDay, true, true},
        {90, "rec_31days__.wav", 31 * kDay, false, false},
    };
    for (const auto& row : rows) {
        const QString name = QString::fromLatin1(row.name);
        SCOPED_TRACE(QStringLiteral("retention %1, %2").arg(row.retentionDays).arg(name).toStdString());
        // Each row starts from an empty data folder.
        QDir(dir()).removeRecursively();
        AppSettings::shared().setAudioRetentionDays(row.retentionDays);
        // A recording 5 hours old that an entry names must stay in every row.
        writeHistory({entry(QStringLiteral("kept"), 60, Status::success, QStringLiteral("rec_named.wav"))});
        makeRecording(QStringLiteral("rec_named.wav"), 5 * 3600);
        makeRecording(name, row.ageSeconds);
        ClipboardHistory history(dir());
        LogTail log;
        history.cleanupOrphanedRecordings();
        EXPECT_EQ(recordingExists(name), row.kept);
        EXPECT_TRUE(recordingExists(QStringLiteral("rec_named.wav")));
        const QList<HistoryEntry> retryable = history.getRetryableFailed();
        ASSERT_EQ(retryable.size(), row.recovered ? 1 : 0);
        EXPECT_EQ(history.getAll().size(), row.recovered ? 2 : 1);
        // "Cleaned up 1" is logged exactly in the rows where the file was deleted.
        EXPECT_EQ(log.messages().contains(QStringLiteral("ClipboardHistory: Cleaned up 1 orphaned recording(s)")), !row.kept);
        if (row.recovered) {
            EXPECT_EQ(retryable[0].audioFile, name);
            EXPECT_TRUE(log.messages().contains(QStringLiteral("ClipboardHistory: Kept 1 recording(s) without an entry as failed entries")));
        }
    }
}

TEST_F(ClipboardHistoryTest, AKeptRecordingIsAFailedEntryInItsPlaceByTimeAndIsSaved)
{
    // The two entries are 60 s and 3 hours old, so a recording 1 hour old belongs between them.
    writeHistory({entry(QStringLiteral("newer"), 60), entry(QStringLiteral("older"), 3 * 3600, Status::failed)});
    QDir().mkpath(recordings());
    // Two seconds of our recordings' format: 16 kHz, 16-bit mono.
    plant(QStringLiteral("rec_3A9F0C21.wav"), 3600, [](const QString& path) {
        QFile file(path);
        // 64,000 data bytes at 16,000 Hz and 2 bytes per sample make 2.0 s.
        return file.open(QIODevice::WriteOnly) && file.write(*WAVWriter::addHeader(QByteArray(64'000, '\1'), 16'000)) > 0;
    });
    {
        ClipboardHistory history(dir());
        history.cleanupOrphanedRecordings();
    }
    // A fresh instance reads the file, so the adopted entry was saved when the first history left
    // scope.
    const QList<HistoryEntry> all = ClipboardHistory(dir()).getAll();
    ASSERT_EQ(ids(all).size(), 3);
    EXPECT_EQ(all[0].id, QStringLiteral("newer"));
    EXPECT_EQ(all[2].id, QStringLiteral("older"));
    const HistoryEntry& kept = all[1];
    EXPECT_EQ(kept.text, QStringLiteral("(Transcription failed)"));
    EXPECT_EQ(kept.status, Status::failed);
    EXPECT_EQ(kept.audioFile, QStringLiteral("rec_3A9F0C21.wav"));
    EXPECT_FALSE(kept.formatted);
    EXPECT_EQ(kept.durationSeconds, 2.0);
    // The entry takes its time from the file's modification time, and its id is a newly made UUID.
    EXPECT_EQ(kept.timestamp, clock.now().addSecs(-3600));
    EXPECT_FALSE(QUuid::fromString(kept.id).isNull());
}

// Only a recording the engine itself could have written becomes an entry:
// whatever else is found under a recording's name (put there by another
// program, damaged, or no file at all) is a stray file, kept while younger than
// an hour and deleted after, never read beyond its header, never followed.
TEST_F(ClipboardHistoryTest, OnlyTheEnginesOwnRecordingsBecomeEntries)
{
    QFile outside(dir() + QStringLiteral("/private.wav"));
    QDir().mkpath(dir());
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    const QByteArray privateBytes = *WAVWriter::addHeader(QByteArray(3'200, '\2'), 16'000);
    outside.write(privateBytes);
    outside.close();
    // Returns a maker that writes exactly content, and succeeds only if every byte was written.
    const auto bytes = [](const QByteArray& content) {
        return [content](const QString& path) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
        };
    };
    const QByteArray audio(3'200, '\1');
    const QByteArray ours = *WAVWriter::addHeader(audio, 16'000);
    QByteArray wrongFormat = *WAVWriter::addHeader(audio, 44'100); // a valid WAV, not at our rate
    QByteArray stereo = ours;
    // Byte 22 of a WAV header is the channel count field.
    stereo[22] = 2; // two channels
    // 32,000 bytes per second (16,000 Hz × 2 bytes) times 542 gives 17,344,000 data bytes. A file
    // announcing exactly that is adopted; one announcing two bytes more is not.
    const qint64 longest = 32'000LL * (540 + 2);
    const struct {
        const char* name;
        std::function<bool(const QString&)> make;
        bool ours;
        // Regular files that are not the engine's are strays that go once they are old. The link
        // and FIFO rows set this to false, because they are never deleted.
        bool deletedWhenOld = !ours; // a regular file under a recording's name
    } rows[] = {
        {"rec_valid___.wav", bytes(ours), true},
        {"rec_random__.wav", bytes(QByteArray::fromHex("8f3a11c2d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f6").repeated(200)), false},
        {"rec_truncate.wav", bytes(ours.left(30)), false},
        {"rec_headonly.wav", bytes(ours.left(44)), false},      // announces 3,200 bytes, holds none
        {"rec_empty___.wav", bytes(*WAVWriter::addHeader({}, 16'000)), false}, // nothing to retry
        {"rec_44khz___.wav", bytes(wrongFormat), false},
        {"rec_stereo__.wav", bytes(stereo), false},
        {"rec_longer__.wav", bytes(ours + QByteArray(100, '\0')), false}, // holds more than it announces
        {"rec_shorter_.wav", bytes(ours.left(ours.size() - 2)), false},
        {"rec_longest_.wav",
         [&](const QString& path) {
             QFile file(path);
             // Writes only the header and then resizes the file to the announced length, so the
             // data is zeros that were never written.
             return file.open(QIODevice::WriteOnly) && file.write(*WAVWriter::header(longest, 16'000)) == 44
                 && file.resize(44 + longest);
         },
         true},
        {"rec_toolong_.wav",
         [&](const QString& path) {
             QFile file(path);
             return file.open(QIODevice::WriteOnly) && file.write(*WAVWriter::header(longest + 2, 16'000)) == 44
                 && file.resize(44 + longest + 2);
         },
         false},
        {"rec_2gib____.wav", // sparse: takes no room on disk
         [](const QString& path) {
             // 2 GiB in all, with a header announcing every byte after the header.
             const qint64 size = 2LL * 1024 * 1024 * 1024;
             QFile file(path);
             return file.open(QIODevice::WriteOnly) && file.write(*WAVWriter::header(size - 44, 16'000)) == 44
                 && file.resize(size);
         },
         false},
        {"rec_link____.wav", [&](const QString& path) { return QFile::link(outside.fileName(), path); }, false, false},
        {"rec_fifo____.wav", [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }, false, false},
    };
    // Every row runs once at 2 hours old, past the hour's grace, and once at 30 minutes, inside
    // it.
    for (const qint64 age : {2 * 3600LL, 30 * 60LL}) {
        SCOPED_TRACE(QStringLiteral("%1 minutes old").arg(age / 60).toStdString());
        QDir(dir()).removeRecursively();
        QDir().mkpath(dir());
        // The outside file went with the folder, so it is written again for this round.
        ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
        outside.write(privateBytes);
        outside.close();
        writeHistory({entry(QStringLiteral("named"), 60, Status::success, QStringLiteral("rec_named.wav"))});
        makeRecording(QStringLiteral("rec_named.wav"), 5 * 3600);
        for (const auto& row : rows)
            plant(QString::fromLatin1(row.name), age, row.make);

        ClipboardHistory history(dir());
        history.cleanupOrphanedRecordings();
        QStringList adopted;
        for (const HistoryEntry& e : history.getAll()) {
            if (e.id != QLatin1String("named"))
                adopted << e.audioFile.value_or(QStringLiteral("(none)"));
        }
        adopted.sort();
        // In both rounds only the valid recording and the one at the length limit become entries.
        EXPECT_EQ(adopted, (QStringList{QStringLiteral("rec_longest_.wav"), QStringLiteral("rec_valid___.wav")}));
        for (const auto& row : rows) {
            const QString path = recordings() + QLatin1Char('/') + QLatin1String(row.name);
            // exists() is false for a link whose target is missing, so a link still present is
            // also counted through isSymLink.
            const bool there = QFileInfo(path).exists() || QFileInfo(path).isSymLink();
            // Strays go once an hour old; the engine's recordings stay with their
            // entries; links and FIFOs are never the engine's to delete.
            EXPECT_EQ(there, !row.deletedWhenOld || age < 3600) << row.name;
        }
        EXPECT_TRUE(recordingExists(QStringLiteral("rec_named.wav")));
        QFile kept(outside.fileName());
        // The link's target keeps its exact bytes.
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << "a link's target is never touched";
        EXPECT_EQ(kept.readAll(), privateBytes);
        const QList<HistoryEntry> all = history.getAll();
        const auto valid = std::find_if(all.cbegin(), all.cend(),
                                        [](const HistoryEntry& e) { return e.audioFile == QLatin1String("rec_valid___.wav"); });
        ASSERT_NE(valid, all.cend());
        // 3,200 bytes at 32,000 bytes per second is 0.1 s.
        EXPECT_EQ(valid->durationSeconds, 0.1);
    }
}

// However many recordings without an entry there are, one clean-up keeps the
// newest 50 as failed entries; the rest are strays. Entries and their
// recordings, and young files of any kind, stay as they were.
TEST_F(ClipboardHistoryTest, RecordingsWithoutAnEntryBecomeAtMostFiftyEntries)
{
    writeHistory({entry(QStringLiteral("named"), 60, Status::success, QStringLiteral("rec_named.wav")),
                  entry(QStringLiteral("failed"), 3 * kDay, Status::failed, QStringLiteral("rec_failed.wav"))});
    makeRecording(QStringLiteral("rec_named.wav"), 5 * 3600);
    makeRecording(QStringLiteral("rec_failed.wav"), 3 * kDay);
    // Orphan i is 2 hours plus i minutes old, so i = 0 is the newest and i = 59 the oldest. All
    // lie between the named entry (60 s) and the failed one (3 days).
    for (int i = 0; i < 60; ++i)
        makeRecording(QStringLiteral("rec_%1.wav").arg(i, 8, 10, QLatin1Char('0')), 2 * 3600 + i * 60);
    // This file is young and not named like a recording.
    makeRecording(QStringLiteral("notes.tmp"), 10 * 60);

    ClipboardHistory history(dir());
    LogTail log;
    history.cleanupOrphanedRecordings();
    const QList<HistoryEntry> all = history.getAll();
    // The 2 existing entries plus the 50 newest orphans make 52. The 10 oldest orphans are
    // deleted.
    ASSERT_EQ(all.size(), 52);
    EXPECT_EQ(all.first().id, QStringLiteral("named"));
    EXPECT_EQ(all.last().id, QStringLiteral("failed"));
    for (int i = 0; i < 60; ++i) {
        const QString name = QStringLiteral("rec_%1.wav").arg(i, 8, 10, QLatin1Char('0'));
        const bool newest = i < 50;
        EXPECT_EQ(std::count_if(all.cbegin(), all.cend(), [&](const HistoryEntry& e) { return e.audioFile == name; }),
                  newest ? 1 : 0)
            << name.toStdString();
        EXPECT_EQ(recordingExists(name), newest) << name.toStdString();
    }
    for (const char* name : {"rec_named.wav", "rec_failed.wav", "notes.tmp"})
        EXPECT_TRUE(recordingExists(QString::fromLatin1(name))) << name;
    EXPECT_TRUE(log.messages().contains(QStringLiteral("ClipboardHistory: Kept 50 recording(s) without an entry as failed entries")));
    EXPECT_TRUE(log.messages().contains(QStringLiteral("ClipboardHistory: Cleaned up 10 orphaned recording(s)")));

    // The next start finds nothing more to keep.
    history.flush();
    // A second instance finds every remaining recording named, so it adds nothing.
    ClipboardHistory again(dir());
    again.cleanupOrphanedRecordings();
    EXPECT_EQ(again.getAll().size(), 52);
}

// A history that could not be read names no recording: cleaning "orphans" then
// would delete every past dictation's audio, now or at the next start.
TEST_F(ClipboardHistoryTest, OrphanCleanupLeavesRecordingsOfAHistoryThatCouldNotBeRead)
{
    // Each row says at which start the clean-up runs. With 2 starts, the empty file was already
    // set aside at the first one, and the clean-up at the second must still refuse.
    const struct {
        const char* what;
        int starts; // the clean-up runs at the last one
    } rows[] = {
        {"read at this start", 1},
        {"set aside at an earlier start", 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        QDir(dir()).removeRecursively();
        writeRaw(QByteArray()); // what a full disk left behind
        makeRecording(QStringLiteral("rec_old.wav"), 5 * 3600);
        for (int start = 1; start <= row.starts; ++start) {
            ClipboardHistory history(dir());
            // Earlier starts only construct and destroy a history.
            if (start < row.starts)
                continue;
            LogTail log;
            history.cleanupOrphanedRecordings();
            EXPECT_TRUE(log.messages().contains(
                QStringLiteral("ClipboardHistory: Skipped the orphaned recording clean-up: the history could not be read")));
        }
        // rec_old has no entry but survives every row.
        EXPECT_TRUE(recordingExists(QStringLiteral("rec_old.wav")));
    }
}

// The four inputs are undecodable in different ways: not JSON at all, not a list, an unknown
// status, and a timestamp with fractional seconds.
TEST_F(ClipboardHistoryTest, UndecodableHistoryIsSetAsideBeforeAnythingIsSaved)
{
    const struct {
        const char* name;
        QByteArray content;
    } cases[] = {
        {"not json", "{ this is not json"},
        {"not a list", R"({"id":"x"})"},
        {"unknown status", R"([{"id":"x","text":"t","timestamp":"2026-12-13T07:00:00Z","formatted":false,"status":"weird"}])"},
        {"fractional date", R"([{"id":"x","text":"t","timestamp":"2026-12-13T07:00:00.250Z","formatted":false}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dir()).removeRecursively();
        writeRaw(c.content);
        LogTail log;
        {
            ClipboardHistory history(dir());
            // An undecodable file loads as an empty history.
            EXPECT_TRUE(history.getAll().isEmpty());
            // Adding and then leaving scope saves the new list, and the old bytes must already
            // have been moved aside by then.
            history.add(QStringLiteral("new"), QStringLiteral("t"), std::nullopt, false, Status::success, std::nullopt);
        }
        // The file set aside gets a suffix made from the clock's date and time.
        const QString aside = historyPath() + QStringLiteral(".corrupt-20261213-080000");
        QFile moved(aside);
        ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
        EXPECT_EQ(moved.readAll(), c.content);
        EXPECT_TRUE(log.contains(QStringLiteral("ClipboardHistory: Failed to decode history: ")));
        EXPECT_TRUE(log.contains(QStringLiteral("ClipboardHistory: Moved the unreadable history aside to ") + aside));
        // Only the new entry is in the saved file.
        EXPECT_EQ(ids(ClipboardHistory(dir()).getAll()), QStringList{"new"});
    }
}

// Two damaged files set aside at the same clock time: the second gets "-1" appended to the name
// instead of overwriting the first.
TEST_F(ClipboardHistoryTest, ASecondDamagedFileGetsItsOwnName)
{
    writeRaw("garbage one");
    { ClipboardHistory history(dir()); }
    writeRaw("garbage two");
    { ClipboardHistory history(dir()); }
    EXPECT_TRUE(QFile::exists(historyPath() + QStringLiteral(".corrupt-20261213-080000")));
    EXPECT_TRUE(QFile::exists(historyPath() + QStringLiteral(".corrupt-20261213-080000-1")));
}

namespace {
// A file that must come through unchanged, together with its expected bytes and mode.
struct Planted {
    QString path;
    QByteArray content; // empty for a link
    unsigned mode;
};

// Writes `content` at `path` (mode `fileMode`), modified `age` seconds before `now`.
void writeAged(const QString& path, const QByteArray& content, qint64 age, const QDateTime& now, unsigned fileMode = 0644)
{
    // Writes the file, sets its mode with chmod so the umask has no say, then backdates it by age.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
    file.close();
    ::chmod(QFile::encodeName(path).constData(), fileMode);
    const qint64 ms = now.addSecs(-age).toMSecsSinceEpoch();
    const struct timespec at = {time_t(ms / 1000), long(ms % 1000) * 1'000'000};
    const struct timespec times[2] = {at, at};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}
} // namespace

// The engine deletes and re-modes only what it wrote: regular files under
// exactly its recordings' names, in a folder of its own. A recordings folder
// reached through a link, or another user's, is refused (logged, reported for the
// screen) and nothing in it is touched; nor is anything a link inside leads to.
TEST_F(ClipboardHistoryTest, OnlyItsOwnRecordingsInItsOwnFolderAreEverDeleted)
{
    const qint64 old = 40 * kDay; // past every retention and the hour's grace
    const QByteArray recording = *WAVWriter::addHeader(QByteArray(3'200, '\1'), 16'000);
    // Files of the user's that look more or less like recordings.
    const QStringList foreignNames{
        "song1.mp3", "song2.flac", "notes.txt", "rec_interview.wav", "rec_meeting.wav", "rec_ABCDEF12.WAV",
        "REC_ABCDEF12.wav", "rec_ABCDEF12.wav.bak", ".rec_ABCDEF12.wav", "rec_ABCDEF12-01.wav", "rec_ABCDEF12-1001.wav",
        "rec_ABCDEF12-x.wav", "rec_ABCD EF1.wav", "rec_ÄBCDEF12.wav"};
    // Handing a folder to another user with chown needs root, so that row is skipped otherwise.
    const bool root = ::geteuid() == 0;
    enum class Shape { linkedFolder, linkedDataFolder, foreignOwner, ownFolder, linkInside };
    const struct {
        const char* what;
        Shape shape;
        std::optional<QString> problem; // reported for the screen
    } rows[] = {
        {"recordings is a link to the user's music", Shape::linkedFolder, "Recordings not kept: their folder is a link"},
        // The user's choice of place: followed, and its recordings folder is the engine's own.
        {"the data folder is a link of the user's to a folder of the user's", Shape::linkedDataFolder, std::nullopt},
        {"recordings belongs to another user", Shape::foreignOwner, "Recordings not kept: folder of another user"},
        {"its own folder with the user's files in it", Shape::ownFolder, std::nullopt},
        {"a link inside leads to a user file", Shape::linkInside, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.shape == Shape::foreignOwner && !root) {
            std::cout << "skipped (needs root to hand a folder to another user): " << row.what << '\n';
            continue;
        }
        // Each row wipes the whole temporary folder, Music included, and rebuilds it.
        QDir(tmp.path()).removeRecursively();
        QDir().mkpath(tmp.path());
        AppSettings::shared().setAudioRetentionDays(7);
        const QString music = tmp.path() + QStringLiteral("/Music");
        QDir().mkpath(music);
        ::chmod(QFile::encodeName(music).constData(), 0755);
        // folder is where the planted files really live. For the linked shapes that is the link's
        // target, not the path the history is given.
        QString folder = recordings(); // where the files are put
        switch (row.shape) {
        case Shape::linkedFolder:
            QDir().mkpath(dir());
            // The recordings path itself is a link to the user's Music folder.
            ASSERT_TRUE(QFile::link(music, recordings()));
            folder = music;
            break;
        case Shape::linkedDataFolder:
            QDir().mkpath(music + QStringLiteral("/recordings"));
            // Here the data folder is the link, and recordings is a real folder inside its target;
            // this is followed.
            ASSERT_TRUE(QFile::link(music, dir()));
            folder = music + QStringLiteral("/recordings");
            ::chmod(QFile::encodeName(folder).constData(), 0755);
            break;
        default:
            QDir().mkpath(recordings());
            ::chmod(QFile::encodeName(recordings()).constData(), 0755);
            break;
        }
        QList<Planted> kept;
        // Every foreign name must keep its content and its 0644 mode in every row. They differ
        // from the engine's names by case, extension, a leading dot, trailing text, or the form of
        // the suffix.
        for (const QString& name : foreignNames) {
            const QString path = folder + QLatin1Char('/') + name;
            writeAged(path, "user's " + name.toUtf8(), old, clock.now());
            kept.append({path, "user's " + name.toUtf8(), 0644});
        }
        // Files under the engine's own names: deletable only in its own folder.
        QList<QString> ours;
        // Three files under the engine's own name forms, with mode 0600. They are deleted only in
        // the rows where the folder is accepted.
        for (const char* name : {"rec_0A1B2C3D.wav", "rec_DEADBEEF-2.wav", "rec_a1b2-c_d.wav"}) {
            const QString path = folder + QLatin1Char('/') + QLatin1String(name);
            writeAged(path, recording, old, clock.now(), 0600);
            ours.append(path);
        }
        const QString song = music + QStringLiteral("/song.mp3");
        writeAged(song, "a song", old, clock.now());
        kept.append({song, "a song", 0644});
        QString innerLink;
        if (row.shape == Shape::linkInside) {
            // The link carries the name of the recording that the planted failed entry names.
            innerLink = recordings() + QStringLiteral("/rec_5EC0FFEE.wav");
            ASSERT_TRUE(QFile::link(song, innerLink));
        }
        std::optional<unsigned> foreignUid;
        if (row.shape == Shape::foreignOwner) {
            // Gives the recordings folder and its group to a different uid.
            ASSERT_EQ(::chown(QFile::encodeName(recordings()).constData(), 65534, 65534), 0);
            foreignUid = 65534;
        }
        // Recorded before the run: a refused folder must keep this mode, while an accepted one
        // ends at 0700.
        const unsigned folderMode = mode(folder);
        // What an earlier run left: a failed entry naming the link (or a recording).
        writeHistory({entry(QStringLiteral("5EC0FFEE"), 10 * kDay, Status::failed, QStringLiteral("rec_5EC0FFEE.wav"))});

        // A start, a dictation's recording, the History window's delete.
        LogTail log;
        ClipboardHistory history(dir());
        QStringList refused;
        // Collects every refusal message the history emits.
        QObject::connect(&history, &ClipboardHistory::recordingsFolderRefused,
                         [&](const QString& message) { refused << message; });
        // The calls run in order: retention clean-up, orphan clean-up, saving a recording, then
        // deleting the entry that names the link.
        history.cleanupExpiredRecordings();
        history.cleanupOrphanedRecordings();
        const auto saved = history.saveRecordingData(recording, QStringLiteral("F00DF00D-0000"));
        history.deleteEntry(QStringLiteral("5EC0FFEE"));

        // Every user file keeps its bytes and its mode.
        for (const Planted& file : kept) {
            QFile f(file.path);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file.path.toStdString();
            EXPECT_EQ(f.readAll(), file.content) << file.path.toStdString();
            EXPECT_EQ(mode(file.path), file.mode) << file.path.toStdString();
        }
        EXPECT_EQ(mode(music), 0755u) << "the user's folder keeps its mode";
        if (!innerLink.isEmpty()) {
            // The link itself is still there after deleteEntry.
            EXPECT_TRUE(QFileInfo(innerLink).isSymLink()) << "a link is not the engine's to delete";
        }
        // recordingsFolderProblem holds the refusal message, or nullopt when the folder was
        // accepted.
        EXPECT_EQ(history.recordingsFolderProblem(), row.problem);
        if (row.problem) {
            EXPECT_EQ(refused, QStringList{*row.problem});
            const QStringList lines = log.messages();
            EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [](const QString& line) {
                return line.startsWith(QStringLiteral("ClipboardHistory: Refused the recordings folder ("))
                    && line.endsWith(QStringLiteral("); nothing in it is read, written or deleted"));
            })) << lines.join('\n').toStdString();
            // A refused folder gets no new recording, and keeps its mode, its engine-named files
            // and its owner.
            EXPECT_FALSE(saved) << "nothing is written into a refused folder";
            EXPECT_EQ(mode(folder), folderMode);
            for (const QString& path : ours)
                EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
            if (foreignUid) {
                struct stat st {};
                ASSERT_EQ(::stat(QFile::encodeName(recordings()).constData(), &st), 0);
                EXPECT_EQ(st.st_uid, *foreignUid);
            }
        } else {
            EXPECT_TRUE(refused.isEmpty());
            // An accepted folder takes the new recording under the id's first 8 characters and is
            // set to 0700. The engine's old recordings in it are deleted.
            EXPECT_EQ(saved, QStringLiteral("rec_F00DF00D.wav"));
            EXPECT_EQ(mode(folder), 0700u);
            for (const QString& path : ours)
                EXPECT_FALSE(QFile::exists(path)) << "its own old recording goes: " << path.toStdString();
        }
    }
}
