/*
 * Drives the history list's view model over a temporary store of four entries and a manual clock:
 * row order and filtering, deletion, the timed copy confirmation, and which entries Retry
 * forwards. The model reads the store only on reload, so model() reloads before any rows are
 * checked. Copy and retry reach the outside through the two callbacks, which the fixture records
 * into copied and retried.
 */
#include "UI/History/HistoryViewModel.h"
#include "support/LogTail.h"
#include "support/fake/ManualScheduler.h"
#include "support/TempHistory.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Status = HistoryEntry::Status;

namespace {
class HistoryViewModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Copy-confirmation timers fire only when the test advances this clock; TearDown unsets it
        // before the clock is destroyed.
        Scheduler::setShared(&clock);
        ok = stores.add(QStringLiteral("ok"), QStringLiteral("kept words"), Status::success, true, 3.0, true);
        failed = stores.add(QStringLiteral("failed"), QStringLiteral("(Transcription failed)"), Status::failed, true, 75);
        vanished = stores.add(QStringLiteral("vanished"), QStringLiteral("(No speech detected)"), std::nullopt, true);
        // The vanished entry still names its recording while the file itself is gone.
        QFile::remove(stores.recordingPath(vanished));
        newest = stores.add(QStringLiteral("newest"), QStringLiteral("no recording"), Status::success);
    }
    void TearDown() override { Scheduler::setShared(nullptr); }

    std::unique_ptr<HistoryViewModel> model(bool filterFailed)
    {
        auto vm = std::make_unique<HistoryViewModel>(
            *stores.history, filterFailed, [this](const QString& text) { copied << text; },
            [this](const HistoryEntry& e) { retried << e.id; });
        vm->reload();
        return vm;
    }
    static QStringList ids(const QVariantList& rows)
    {
        QStringList out;
        for (const QVariant& row : rows)
            out << row.toMap().value("id").toString();
        return out;
    }

    ManualScheduler clock;
    TempHistory stores;
    HistoryEntry ok, failed, vanished, newest;
    QStringList copied, retried;
};
} // namespace

TEST_F(HistoryViewModelTest, FullListIsNewestFirstAndTheFilteredOneKeepsOnlyRetryableFailures)
{
    auto all = model(false);
    EXPECT_EQ(all->title(), QStringLiteral("History"));
    // Newest first is the reverse of the order SetUp added them.
    EXPECT_EQ(ids(all->rows()), (QStringList{"newest", "vanished", "failed", "ok"}));
    // The vanished recording still offers Retry in the full list.
    EXPECT_TRUE(all->rows()[1].toMap().value("hasAudio").toBool());

    auto failures = model(true);
    EXPECT_EQ(failures->title(), QStringLiteral("Failed Transcriptions"));
    // vanished counts as failed by its text, yet this list leaves it out.
    EXPECT_EQ(ids(failures->rows()), QStringList{"failed"});

    // Nothing but a reload refreshes the list.
    stores.add(QStringLiteral("later"), QStringLiteral("later words"));
    EXPECT_EQ(all->rows().size(), 4);
    all->reload();
    EXPECT_EQ(all->rows().size(), 5);
}

TEST_F(HistoryViewModelTest, DeleteRemovesEntryAndRecordingThenReloads)
{
    auto vm = model(false);
    LogTail log;
    ASSERT_TRUE(stores.recordingExists(failed));
    vm->remove(failed.id);
    EXPECT_FALSE(stores.recordingExists(failed));
    EXPECT_EQ(ids(vm->rows()), (QStringList{"newest", "vanished", "ok"}));
    EXPECT_EQ(stores.history->getAll().size(), 3);
    EXPECT_TRUE(log.messages().contains(QStringLiteral("ClipboardHistory: Deleted entry failed")));

    // Already gone elsewhere: the store is unchanged and the list is read again all the same.
    stores.history->deleteEntry(ok.id);
    vm->remove(ok.id);
    EXPECT_EQ(ids(vm->rows()), (QStringList{"newest", "vanished"}));

    auto failures = model(true);
    EXPECT_TRUE(failures->rows().isEmpty()) << "no retryable failure left";
}

TEST_F(HistoryViewModelTest, CopyConfirmationEndsWithTheFirstPendingTimer)
{
    auto vm = model(false);
    vm->copy(ok.id);
    EXPECT_EQ(copied, QStringList{"kept words"});
    EXPECT_EQ(vm->copiedIds(), QStringList{"ok"});
    // Timing: first copy at 0 ms, second at 500 ms; the confirmation clears at 1,200 ms, the first
    // copy's timer, not at 1,700 ms when the second one's would end.
    clock.advance(500ms);
    vm->copy(ok.id);
    clock.advance(699ms);
    EXPECT_EQ(vm->copiedIds(), QStringList{"ok"});
    clock.advance(1ms);
    EXPECT_TRUE(vm->copiedIds().isEmpty()) << "1.2 s after the first click";
    EXPECT_EQ(copied.size(), 2);

    // Rows rebuilt by a reload start without a confirmation, and an old timer
    // leaves a new one alone.
    vm->copy(newest.id);
    // This copy's timer is due at 1,200 ms; the reload at 1,000 ms drops the confirmation, and the
    // next copy survives that old timer at 1,300 ms, clearing only at 2,200 ms, 1.2 s after
    // itself.
    clock.advance(1000ms);
    vm->reload();
    EXPECT_TRUE(vm->copiedIds().isEmpty());
    vm->copy(newest.id);
    clock.advance(300ms);
    EXPECT_EQ(vm->copiedIds(), QStringList{"newest"});
    clock.advance(900ms);
    EXPECT_TRUE(vm->copiedIds().isEmpty());

    // A window closed meanwhile: its timers find nothing to touch.
    vm->copy(ok.id);
    // Timers still pending when the model is destroyed must fire without touching it; the test
    // passes by not crashing.
    vm.reset();
    clock.advance(2s);
}

TEST_F(HistoryViewModelTest, RetryPassesEntriesThatHaveARecording)
{
    auto vm = model(false);
    vm->retry(newest.id);   // no recording: no Retry button, nothing happens
    vm->retry(failed.id);
    vm->retry(vanished.id); // the file is gone, but the entry still names it
    vm->retry(ok.id);       // a successful entry with its recording kept
    EXPECT_EQ(retried, (QStringList{"failed", "vanished", "ok"}));

    // With empty callbacks, retry must do nothing while copy still marks the row as copied.
    HistoryViewModel unwired(*stores.history, false, {}, {});
    unwired.reload();
    unwired.retry(failed.id);
    unwired.copy(ok.id);
    EXPECT_EQ(unwired.copiedIds(), QStringList{"ok"});
}
