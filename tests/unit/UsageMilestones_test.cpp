/*
 * These tests check that milestone notifications for 500 and 2,000 words are sent through the
 * callback at most once each, only within fifteen whole days of the first check, and never when
 * firstLaunchDate holds a value of another type. The fixture installs the ManualScheduler as the
 * shared scheduler and moves it forward with later(). The callback records "id:body" in sent and
 * checks that every title is the same.
 */
#include "App/UsageMilestones.h"
#include "Helpers/Telemetry/UsageTracker.h"
#include "Shared/Defaults.h"
#include "support/fake/ManualScheduler.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class UsageMilestonesTest : public ::testing::Test {
protected:
    void SetUp() override { Scheduler::setShared(&clock); }
    void TearDown() override { Scheduler::setShared(nullptr); }
    void later(int days, int hours = 0)
    {
        clock.setNow(clock.now().addDays(days).addSecs(hours * 3600));
    }

    // The clock starts at a local morning time, converted to UTC.
    ManualScheduler clock{QDateTime(QDate(2026, 3, 2), QTime(10, 0), Qt::LocalTime).toUTC()};
    QTemporaryDir dir;
    Defaults defaults{dir.filePath(QStringLiteral("engine.json"))};
    UsageTracker usage{defaults};
    QStringList sent;
    // Declared after defaults, usage and clock, so C++ member order has already built them when
    // milestones takes them.
    UsageMilestones milestones{defaults, usage, clock, [this](const QString& id, const QString& title, const QString& body) {
                                   EXPECT_EQ(title, QStringLiteral("Orvane is working for you"));
                                   sent << id + QLatin1Char(':') + body;
                               }};
};

TEST_F(UsageMilestonesTest, FiveHundredIsAnnouncedOnceWhenCrossed)
{
    usage.addWords(480);
    // With 480 words no milestone is crossed, but this first check records the current clock time
    // as firstLaunchDate.
    milestones.check();
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_EQ(defaults.object(QStringLiteral("firstLaunchDate")).toDateTime(), clock.now());
    later(3);
    usage.addWords(40);
    milestones.check();
    // Three days later, 480 + 40 = 520 words crosses 500, so only that milestone is sent.
    EXPECT_EQ(sent, QStringList{QStringLiteral(
                        "usageMilestone500:You've transcribed 500 words — that's about 9 minutes of typing saved!")});
    // A repeat check with no new words sends nothing, because the stored usageMilestone500 flag is
    // already set.
    milestones.check();
    EXPECT_EQ(sent.size(), 1);
    EXPECT_TRUE(defaults.boolean(QStringLiteral("usageMilestone500")));
}

TEST_F(UsageMilestonesTest, OnlyDuringTheFirstFifteenDaysAfterTheFirstDictation)
{
    // Even at zero words, this check starts the fifteen-day window.
    milestones.check(); // the first successful dictation
    later(14, 23);
    usage.addWords(600);
    milestones.check();
    EXPECT_EQ(sent.size(), 1) << "day 14 still counts";

    // 14 days 23 hours plus 1 hour is exactly 15 whole days, which is outside the window, so
    // crossing 2,000 (2,600 total) is neither sent nor flagged.
    later(0, 1); // exactly fifteen days
    usage.addWords(2000);
    milestones.check();
    EXPECT_EQ(sent.size(), 1);
    EXPECT_FALSE(defaults.boolean(QStringLiteral("usageMilestone2000")));
}

TEST_F(UsageMilestonesTest, BothAtOnceFiveHundredFirstAndNeverAgainAfterTheMonthTurns)
{
    // One check that crosses both thresholds sends 500 before 2,000.
    usage.addWords(2100);
    milestones.check();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_TRUE(sent[0].startsWith(QStringLiteral("usageMilestone500:")));
    EXPECT_EQ(sent[1], QStringLiteral(
                           "usageMilestone2000:2,000 words transcribed! You've saved about 37 minutes of typing this month."));
    // This moves into the next month, more than fifteen days on, and both milestones are already
    // flagged, so 2,500 more words send nothing.
    clock.setNow(QDateTime(QDate(2026, 4, 1), QTime(9, 0), Qt::LocalTime).toUTC());
    usage.addWords(2500);
    milestones.check();
    EXPECT_EQ(sent.size(), 2);
}

TEST_F(UsageMilestonesTest, AFirstLaunchDateOfAnotherKindSwitchesThemOff)
{
    // A string stored where a date-time is expected turns announcements off, even at 3,000 words.
    defaults.set(QStringLiteral("firstLaunchDate"), QStringLiteral("yesterday"));
    usage.addWords(3000);
    milestones.check();
    EXPECT_TRUE(sent.isEmpty());
}

TEST(UsageMilestonesDays, WholeDaysCountOnceTheTimeOfDayIsReached)
{
    const QDateTime start(QDate(2026, 5, 1), QTime(18, 0), Qt::LocalTime);
    // 18:00 plus 7 hours passes midnight but is 0 days, because days are counted as full elapsed
    // days from the start time.
    EXPECT_EQ(UsageMilestones::wholeDays(start, start.addSecs(7 * 3600)), 0); // past midnight, not a day
    EXPECT_EQ(UsageMilestones::wholeDays(start, start.addDays(1)), 1);
    // One second short of 15 days still counts as 14, which is why the window in the earlier test
    // still holds at day 14 plus 23 hours.
    EXPECT_EQ(UsageMilestones::wholeDays(start, start.addDays(15).addSecs(-1)), 14);
}
} // namespace
