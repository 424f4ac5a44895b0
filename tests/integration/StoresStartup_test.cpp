// The engine's start-up and shut-down hooks reach the real history and metrics
// stores in the user's data folder.
#include "App/RealEngineServices.h"
#include "Helpers/Base/AppDataFolder.h"
#include "Helpers/History/ClipboardHistory.h"
#include "Helpers/Settings/AppSettings.h"
#include "Helpers/Telemetry/MetricsStore.h"
#include "support/LogTail.h"
#include "support/fake/ManualScheduler.h"
#include "support/SilentMenuBar.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

// Seeds leftovers from an earlier run, then calls the four start-up hooks and the stop hook
// through the EngineServices interface.
TEST(StoresStartupTest, HooksRunTheCleanUpsTheSummaryAndTheFlushTimer)
{
    ManualScheduler clock;
    Scheduler::setShared(&clock);
    // Retention is one day and every seeded item is dated two days back, so each counts as
    // expired.
    AppSettings::shared().setAudioRetentionDays(1);

    // What an earlier run left behind: one expired failure with its recording, one orphan.
    const QString dir = AppDataFolder::path();
    const QString recordings = dir + QStringLiteral("/recordings");
    QDir().mkpath(recordings);
    // rec_old.wav belongs to the history entry below; the other file is referenced by no entry.
    for (const char* name : {"rec_old.wav", "rec_orphan__.wav"}) {
        QFile file(recordings + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("RIFF");
        file.flush();
        // Modification times are set relative to the manual clock's now, not the wall clock.
        file.setFileTime(clock.now().addSecs(-2 * 86'400), QFileDevice::FileModificationTime);
    }
    HistoryEntry old;
    old.id = QStringLiteral("old");
    old.text = QStringLiteral("(Transcription failed)");
    old.timestamp = clock.now().addSecs(-2 * 86'400);
    old.status = HistoryEntry::Status::failed;
    old.audioFile = QStringLiteral("rec_old.wav");
    QFile history(dir + QStringLiteral("/history.json"));
    ASSERT_TRUE(history.open(QIODevice::WriteOnly));
    // history.json holds a JSON array with the one failed entry.
    history.write(QJsonDocument(QJsonArray{old.toJson()}).toJson());
    history.close();

    SilentPill pill;

    SilentIndicator indicator;

    RealEngineServices services(pill, indicator);
    EngineServices& hooks = services;
    LogTail log;
    hooks.logMetricsSummary();
    hooks.startMetricsFlushTimer();
    hooks.cleanupExpiredRecordings();
    hooks.cleanupOrphanedRecordings();

    EXPECT_TRUE(log.messages().contains(QStringLiteral("[METRICS] No metrics recorded yet")));
    EXPECT_TRUE(log.messages().contains(QStringLiteral("[METRICS] Flush timer started (30s interval)")));
    // The flush timer is the only task the hooks leave on the manual clock; stopping it must leave
    // none.
    EXPECT_EQ(clock.pendingCount(), 1);
    // The expired failure is removed along with its recording, leaving the history empty; the
    // other file is counted as the one orphan.
    EXPECT_TRUE(ClipboardHistory::shared().getAll().isEmpty());
    EXPECT_FALSE(QFile::exists(recordings + QStringLiteral("/rec_old.wav")));
    EXPECT_FALSE(QFile::exists(recordings + QStringLiteral("/rec_orphan__.wav")));
    EXPECT_TRUE(log.messages().contains(QStringLiteral("ClipboardHistory: Cleaned up 1 orphaned recording(s)")));

    hooks.stopMetricsFlushTimer();
    EXPECT_EQ(clock.pendingCount(), 0);
    // Starting the timer flushed at once on the store's queue (a keychain read
    // over D-Bus); it must end before the process tears down Qt's D-Bus state.
    MetricsStore::shared().waitForFlushQueue();
    Scheduler::setShared(nullptr);
}

// A recordings folder that is a link (here to the user's music) is refused at
// the start: said on screen and in the log, and nothing it leads to is touched.
TEST(StoresStartupTest, ARecordingsFolderThatIsALinkIsRefusedOnScreen)
{
    ManualScheduler clock;
    Scheduler::setShared(&clock);
    const QString dir = AppDataFolder::path();
    const QString recordings = dir + QStringLiteral("/recordings");
    // Clears a folder or link left by an earlier run, since the link cannot be created over an
    // existing path.
    QDir(recordings).removeRecursively();
    QFile::remove(recordings);
    QDir().mkpath(dir);
    const QString music = QFileInfo(dir).absolutePath() + QStringLiteral("/Music");
    QDir().mkpath(music);
    QFile::setPermissions(music, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    // Three files, two of them named like recordings, all dated two days back so an age-based
    // clean-up reaching them would find them old.
    for (const char* name : {"song1.mp3", "rec_interview.wav", "rec_0A1B2C3D.wav"}) {
        QFile file(music + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("music");
        file.flush();
        file.setFileTime(clock.now().addSecs(-2 * 86'400), QFileDevice::FileModificationTime);
    }
    ASSERT_TRUE(QFile::link(music, recordings));

    SilentPill pill;
    WarningsSeenIndicator indicator;
    {
        RealEngineServices services(pill, indicator);
        EngineServices& hooks = services;
        LogTail log;
        hooks.cleanupExpiredRecordings();
        hooks.cleanupOrphanedRecordings();
        EXPECT_EQ(indicator.shown, QStringList{QStringLiteral("Recordings not kept: their folder is a link")});
        EXPECT_TRUE(log.contains(QStringLiteral("ClipboardHistory: Refused the recordings folder (") + recordings
                                 + QStringLiteral(" is a symbolic link); nothing in it is read, written or deleted")));
    }
    // All three files must still be there.
    EXPECT_EQ(QDir(music).entryList(QDir::Files).size(), 3);
    EXPECT_TRUE(QFileInfo(music).permissions().testFlag(QFile::ReadOther)) << "the user's folder keeps its mode";
    // Only the link is removed; the music folder stays.
    QFile::remove(recordings);
    Scheduler::setShared(nullptr);
}
