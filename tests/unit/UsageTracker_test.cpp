/*
 * These tests check the monthly word count that UsageTracker keeps in the Defaults keys
 * usageCurrentMonth ("yyyy-MM" text) and usageWordsThisMonth, and the static formatTimeSaved text.
 * A read or an add compares the stored month with the shared clock's month and resets the count to
 * zero when they differ. Counts are read from the defaults each time rather than cached. The tests
 * cover lazy roll-over, year-aware comparison, concurrent reads and adds at the month turn, and
 * clamping of stored values that are out of range.
 */
#include "Helpers/Telemetry/UsageTracker.h"
#include "Shared/Defaults.h"
#include "support/fake/ManualScheduler.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <latch>
#include <limits>
#include <thread>

namespace {
// Noon by default, so converting local time never moves the date.
QDateTime local(int y, int m, int d, int hour = 12) { return QDateTime(QDate(y, m, d), QTime(hour, 0), Qt::LocalTime); }

class UsageTrackerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock is installed as the shared scheduler before any test reads or adds, so the
        // month stored comes from this time.
        clock.setNow(local(2026, 12, 13));
        Scheduler::setShared(&clock);
    }
    void TearDown() override { Scheduler::setShared(nullptr); }

    QTemporaryDir tmp;
    ManualScheduler clock;
    // tmp is declared before defaults, so the directory exists when the file path is built.
    Defaults defaults{tmp.path() + QStringLiteral("/engine.json")};
    UsageTracker tracker{defaults};
};
} // namespace

TEST_F(UsageTrackerTest, TimeSavedBoundaries)
{
    // Boundaries: 54/55 words separate "< 1 min" from "1 min", and 3,272/3,273 separate whole
    // minutes from hours shown to one decimal.
    const struct {
        qint64 words;
        const char* text;
    } cases[] = {
        {0, "< 1 min"},    {54, "< 1 min"},       {55, "1 min"},          {3'272, "59 min"},
        {3'273, "1.0 hrs"}, {10'000, "3.1 hrs"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UsageTracker::formatTimeSaved(c.words), QString::fromUtf8(c.text)) << c.words;

    tracker.addWords(55);
    EXPECT_EQ(tracker.timeSavedFormatted(), QStringLiteral("1 min"));
}

TEST_F(UsageTrackerTest, FreshDomainStartsTheCurrentMonthAtZero)
{
    EXPECT_EQ(tracker.wordsThisMonth(), 0);
    EXPECT_EQ(defaults.string(QStringLiteral("usageCurrentMonth")), QStringLiteral("2026-12"));
    // A single read stores both the month and a zero count.
    EXPECT_TRUE(defaults.hasStoredValue(QStringLiteral("usageWordsThisMonth")));
    tracker.addWords(12);
    tracker.addWords(30);
    EXPECT_EQ(tracker.wordsThisMonth(), 42);
    EXPECT_EQ(defaults.integer(QStringLiteral("usageWordsThisMonth")), 42) << "nothing cached: the defaults hold it";
}

TEST_F(UsageTrackerTest, MonthRollsOverLazily)
{
    clock.setNow(local(2026, 11, 30, 23));
    tracker.addWords(120);
    EXPECT_EQ(tracker.wordsThisMonth(), 120);
    // Midnight starts the next month, but the stored count stays 120 until the next read or add.
    clock.setNow(local(2026, 12, 1, 0));
    EXPECT_EQ(defaults.integer(QStringLiteral("usageWordsThisMonth")), 120) << "kept until the first use in the new month";
    tracker.addWords(30);
    EXPECT_EQ(tracker.wordsThisMonth(), 30);
    EXPECT_EQ(defaults.string(QStringLiteral("usageCurrentMonth")), QStringLiteral("2026-12"));
}

TEST_F(UsageTrackerTest, SameMonthOfAnEarlierYearIsANewMonth)
{
    // The year is compared as well, so "2025-12" against the current "2026-12" counts as a new
    // month and the stored 500 reads as 0.
    defaults.set(QStringLiteral("usageCurrentMonth"), QStringLiteral("2025-12"));
    defaults.set(QStringLiteral("usageWordsThisMonth"), qint64(500));
    EXPECT_EQ(tracker.wordsThisMonth(), 0);
}

TEST_F(UsageTrackerTest, NoWordsLostWhenReadsAndAdditionsMeetAtTheMonthTurn)
{
    // Readers and adders start together right after the month has turned, so a
    // read's roll-over meets the first additions.
    for (int round = 0; round < 100; ++round) {
        // Each round starts from last month's 999 words, so the first access by any thread rolls
        // over. Three adders times 20 must leave exactly 60, which fails if a reader's reset lands
        // after an addition.
        defaults.set(QStringLiteral("usageCurrentMonth"), QStringLiteral("2026-11"));
        defaults.set(QStringLiteral("usageWordsThisMonth"), qint64(999));
        // Six arrivals release all three adders and three readers at the same moment.
        std::latch start(6);
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t) {
            threads.emplace_back([&] {
                start.arrive_and_wait();
                for (int i = 0; i < 20; ++i)
                    tracker.addWords(1);
            });
            threads.emplace_back([&] {
                start.arrive_and_wait();
                for (int i = 0; i < 20; ++i)
                    tracker.wordsThisMonth();
            });
        }
        for (auto& thread : threads)
            thread.join();
        ASSERT_EQ(tracker.wordsThisMonth(), 60) << "round " << round;
    }
}

// The stored count is outside text: it clamps to 0 and the 64-bit limit, never wraps.
TEST_F(UsageTrackerTest, StoredCountOutOfRangeClamps)
{
    // This first read stores the current month, so the values set below are not reset by a
    // roll-over.
    tracker.wordsThisMonth();
    // Five below the maximum plus 30 saturates at the maximum instead of wrapping negative.
    defaults.set(QStringLiteral("usageWordsThisMonth"), std::numeric_limits<qint64>::max() - 5);
    tracker.addWords(30);
    EXPECT_EQ(tracker.wordsThisMonth(), std::numeric_limits<qint64>::max());
    EXPECT_FALSE(UsageTracker::formatTimeSaved(tracker.wordsThisMonth()).startsWith(QLatin1Char('-')));
    // A negative stored count reads as 0, and additions then start from 0.
    defaults.set(QStringLiteral("usageWordsThisMonth"), qint64(-100));
    EXPECT_EQ(tracker.wordsThisMonth(), 0);
    tracker.addWords(5);
    EXPECT_EQ(tracker.wordsThisMonth(), 5);
}
