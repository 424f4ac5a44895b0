// The stall rule on virtual time: only upload progress resets the clock, and
// an upload is cancelled only when the time without progress is strictly
// longer than the limit.

#include "Core/Upload/NetworkMetricsDelegate.h"
#include "Core/Upload/UploadWatchdog.h"
#include "Core/Upload/WatchdogPoller.h"
#include "support/LogTail.h"
#include "support/fake/ManualScheduler.h"

#include <QDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

class RecordingTask : public HttpTask {
public:
    void cancel() override { ++cancels; }
    std::uint64_t identifier() const override { return 1; }
    int cancels = 0;
};

class SharedTask : public HttpTask {
public:
    void cancel() override { ++cancels; }
    std::uint64_t identifier() const override { return 2; }
    std::atomic<int> cancels{0};
};

int threadCount()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

TEST(UploadWatchdog, CancelsOnlyAfterMoreThanTheLimitWithoutUploadProgress)
{
    ManualScheduler clock;
    auto watchdog = std::make_shared<UploadWatchdog>(std::make_shared<WatchdogPoller>(), 2.0, std::chrono::hours(1),
                                                     [&clock] { return clock.monotonicMs(); });
    auto task = std::make_shared<RecordingTask>();
    NetworkMetricsDelegate delegate;
    delegate.setCurrentWatchdog(watchdog);
    watchdog->watch(task);

    clock.advance(std::chrono::milliseconds(1500));
    EXPECT_FALSE(watchdog->poll());
    delegate.didSendBodyData(*task, 1000, 5000); // progress: the clock starts again
    clock.advance(std::chrono::milliseconds(2000));
    EXPECT_FALSE(watchdog->poll()); // exactly the limit is not a stall
    EXPECT_EQ(task->cancels, 0);

    LogTail log;
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(watchdog->poll());
    EXPECT_TRUE(watchdog->didCancel());
    EXPECT_EQ(task->cancels, 1);
    EXPECT_TRUE(log.contains(QStringLiteral("[PIPE] Upload stalled — no progress for 2.0s")));
    watchdog->stop();
}

TEST(UploadWatchdog, AStoppedWatchdogNeverCancels)
{
    ManualScheduler clock;
    UploadWatchdog watchdog(std::make_shared<WatchdogPoller>(), 5.0, std::chrono::hours(1),
                            [&clock] { return clock.monotonicMs(); });
    auto task = std::make_shared<RecordingTask>();
    watchdog.watch(task);
    watchdog.stop();
    clock.advance(std::chrono::seconds(60));
    EXPECT_TRUE(watchdog.poll());
    EXPECT_FALSE(watchdog.didCancel());
    EXPECT_EQ(task->cancels, 0);
}

TEST(UploadWatchdog, LimitIsWrittenAsAFloatingPointNumber)
{
    EXPECT_EQ(UploadWatchdog::formatSeconds(5), QStringLiteral("5.0"));
    EXPECT_EQ(UploadWatchdog::formatSeconds(8.0), QStringLiteral("8.0"));
    EXPECT_EQ(UploadWatchdog::formatSeconds(0.25), QStringLiteral("0.25"));
}

// The poller is its owner's: its thread starts with the first upload, cancels
// a stalled one, and ends when the last holder lets go of the poller.
TEST(WatchdogPoller, PollsOnItsOwnThreadThatEndsWithTheOwner)
{
    ManualScheduler clock;
    auto task = std::make_shared<SharedTask>();
    const int before = threadCount();
    {
        auto poller = std::make_shared<WatchdogPoller>();
        EXPECT_EQ(threadCount(), before); // none until something is watched
        UploadWatchdog watchdog(poller, 2.0, std::chrono::milliseconds(5), [&clock] { return clock.monotonicMs(); });
        poller.reset(); // the watchdog holds it
        watchdog.watch(task);
        EXPECT_EQ(threadCount(), before + 1);

        clock.advance(std::chrono::milliseconds(2001));
        for (int i = 0; i < 2000 && task->cancels.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(task->cancels.load(), 1);
        EXPECT_TRUE(watchdog.didCancel());
    }
    EXPECT_EQ(threadCount(), before);
}

} // namespace
