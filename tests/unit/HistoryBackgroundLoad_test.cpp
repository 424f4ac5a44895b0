// The engine's history is read on a thread of its own: a long history.json
// (10,000 failed dictations and 50 transcripts) loads whole, the History list
// opened before the read shows what this run added and then every row once
// read, a dictation kept before the read completes comes first, once, and the
// file is never written before it has been read.

#include "Helpers/History/ClipboardHistory.h"
#include "Helpers/History/HistoryFile.h"
#include "Helpers/Settings/AppSettings.h"
#include "UI/History/HistoryViewModel.h"
#include "support/fake/ManualScheduler.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
constexpr int kFailed = 10'000;
constexpr int kTranscripts = 50;

QList<HistoryEntry> longHistory(const QDateTime& now)
{
    QList<HistoryEntry> entries;
    for (int i = 0; i < kTranscripts + kFailed; ++i) {
        HistoryEntry e;
        e.id = QStringLiteral("%1-OLD").arg(i, 8, 10, QLatin1Char('0'));
        e.timestamp = now.addSecs(-60 * (i + 1)).toUTC();
        e.durationSeconds = 3.0;
        if (i < kTranscripts) {
            e.text = QStringLiteral("transcript %1").arg(i);
            e.status = HistoryEntry::Status::success;
        } else {
            e.text = HistoryEntry::failedPlaceholder();
            e.status = HistoryEntry::Status::failed;
        }
        entries.append(e);
    }
    return entries;
}

QStringList storedIds(const QString& path)
{
    QFile file(path);
    QStringList ids;
    if (!file.open(QIODevice::ReadOnly))
        return ids;
    for (const QJsonValue& value : QJsonDocument::fromJson(file.readAll()).array())
        ids << value.toObject().value(QStringLiteral("id")).toString();
    return ids;
}

// A long history.json in a folder of the test's own, as an earlier run left it.
class HistoryBackgroundLoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Scheduler::setShared(&clock);
        AppSettings::shared().setAudioRetentionDays(7);
        QDir().mkpath(dir);
        HistoryFile file(path);
        file.save(longHistory(clock.now()));
    }
    void TearDown() override { Scheduler::setShared(nullptr); }

    ManualScheduler clock;
    QTemporaryDir tmp;
    const QString dir = tmp.path() + QStringLiteral("/Orvane");
    const QString path = dir + QStringLiteral("/history.json");
};
} // namespace

TEST_F(HistoryBackgroundLoadTest, ADictationKeptBeforeTheReadEndsIsNeitherLostNorDoubled)
{
    const QByteArray onDisk = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    ASSERT_GT(onDisk.size(), 2'000'000);

    ClipboardHistory history(dir, {}, {}, ClipboardHistory::Loading::inBackground);
    int changes = 0;
    QObject::connect(&history, &ClipboardHistory::changed, [&] { ++changes; });
    HistoryViewModel list(history, false, {}, {});
    // Nothing here has run the event loop: the read cannot have been merged yet.
    ASSERT_FALSE(history.isLoaded());
    bool cleanedUp = false;
    history.whenLoaded([&] { cleanedUp = true; });
    history.add(QStringLiteral("NEW-BEFORE-READ"), QStringLiteral("spoken while the history was read"), std::nullopt,
                false, HistoryEntry::Status::success, 2.0, false);
    list.reload();
    EXPECT_EQ(list.rows().size(), 1) << "the list shows what it has at once";
    history.flush();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), onDisk) << "nothing is written before the file is read";
    file.close();
    EXPECT_FALSE(cleanedUp);

    ASSERT_TRUE(waitUntil([&] { return history.isLoaded(); }, 30'000));
    EXPECT_TRUE(cleanedUp);
    EXPECT_GE(changes, 2);
    const QList<HistoryEntry> all = history.getAll();
    ASSERT_EQ(all.size(), 1 + kTranscripts - 1 + kFailed) << "the 51st transcript is pruned, nothing else";
    EXPECT_EQ(all.first().id, QStringLiteral("NEW-BEFORE-READ"));
    EXPECT_FALSE(all.first().pasted);
    EXPECT_EQ(all.at(1).id, QStringLiteral("00000000-OLD"));
    EXPECT_EQ(std::count_if(all.cbegin(), all.cend(),
                            [](const HistoryEntry& e) { return e.id == QStringLiteral("NEW-BEFORE-READ"); }),
              1);
    ASSERT_TRUE(waitUntil([&] { return list.rows().size() == all.size(); }, 10'000))
        << "the list shows every row once read: " << list.rows().size();

    history.flush();
    const QStringList ids = storedIds(path);
    ASSERT_EQ(ids.size(), all.size());
    EXPECT_EQ(ids.first(), QStringLiteral("NEW-BEFORE-READ"));
    EXPECT_EQ(ids.count(QStringLiteral("NEW-BEFORE-READ")), 1);
}

// An engine that quits before the read ended waits for it and saves both.
TEST_F(HistoryBackgroundLoadTest, AQuitBeforeTheReadEndsSavesTheReadAndTheNewEntry)
{
    ClipboardHistory history(dir, {}, {}, ClipboardHistory::Loading::inBackground);
    history.add(QStringLiteral("NEW-BEFORE-QUIT"), QStringLiteral("words"), std::nullopt, false,
                HistoryEntry::Status::failed, 2.0);
    history.waitUntilLoaded(); // as the exit does, with no event loop running
    EXPECT_TRUE(history.isLoaded());
    history.flush();
    const QStringList ids = storedIds(path);
    EXPECT_EQ(ids.size(), 1 + kTranscripts + kFailed);
    EXPECT_EQ(ids.value(0), QStringLiteral("NEW-BEFORE-QUIT"));
}
