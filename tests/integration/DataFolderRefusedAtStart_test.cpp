// The engine's start over a data folder it must refuse (here a FIFO where
// the folder should be): the user is shown one message naming the path, the
// stores keep this run's dictations in memory, and the FIFO is never opened.

#include "App/RealEngineServices.h"
#include "Helpers/Base/AppDataFolder.h"
#include "Helpers/History/ClipboardHistory.h"
#include "Helpers/Telemetry/MetricsStore.h"
#include "support/LogTail.h"
#include "support/fake/ManualScheduler.h"
#include "support/SilentMenuBar.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

// A FIFO stands where the data folder should be.
TEST(DataFolderRefusedAtStartTest, OneMessageNamesTheFolderAndNothingThereIsTouched)
{
    ManualScheduler clock;
    // On the manual clock, nothing scheduled runs unless the test advances it; the clock is unset
    // again at the end.
    Scheduler::setShared(&clock);
    const QString dir = AppDataFolder::path();
    QDir().mkpath(QFileInfo(dir).absolutePath());
    // mkpath above creates only the parent, so the folder path itself is free for the FIFO.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir).constData(), 0644), 0);
    struct stat before {};
    // lstat does not follow links; this snapshot is compared after the services are gone.
    ASSERT_EQ(::lstat(QFile::encodeName(dir).constData(), &before), 0);

    SilentPill pill;
    WarningsSeenIndicator indicator;
    {
        // Destroyed at the end of this block, before the FIFO is checked again.
        RealEngineServices services(pill, indicator);
        EngineServices& hooks = services;
        LogTail log;
        hooks.logMetricsSummary();
        hooks.cleanupExpiredRecordings();
        hooks.cleanupOrphanedRecordings();
        ClipboardHistory::shared().add(QStringLiteral("NEW"), QStringLiteral("words"), std::nullopt, false,
                                       HistoryEntry::Status::success, 1.0);
        // Even after a flush the entry is still returned, so it is held in memory.
        ClipboardHistory::shared().flush();
        EXPECT_EQ(ClipboardHistory::shared().getAll().size(), 1) << "kept for this run";
        EXPECT_EQ(indicator.shown, QStringList{QStringLiteral("History not kept: %1 is not a folder").arg(dir)});
        EXPECT_TRUE(log.contains(QStringLiteral("ClipboardHistory: Refused the data folder (%1 is not a folder)").arg(dir)));
        EXPECT_TRUE(log.contains(QStringLiteral("[METRICS] Refused the data folder (%1 is not a folder)").arg(dir)));
    }
    struct stat after {};
    ASSERT_EQ(::lstat(QFile::encodeName(dir).constData(), &after), 0);
    EXPECT_TRUE(S_ISFIFO(after.st_mode));
    // An unchanged mode and change time mean nothing altered the FIFO's metadata during the run.
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    // Pending metrics writes finish before the shared scheduler is cleared.
    MetricsStore::shared().waitForFlushQueue();
    Scheduler::setShared(nullptr);
}
