// A burst of notices read once: the store's changes come in runs (an update,
// then the end of a retry) and each reader reads the store once per run.

#include "Shared/QueuedOnce.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <memory>

namespace {

struct Reader : QObject {
    int reads = 0;
    bool requestAgainWhileReading = false;
    QueuedOnce refresh{this, [this] {
        ++reads;
        if (std::exchange(requestAgainWhileReading, false))
            refresh.request();
    }};
};

} // namespace

TEST(QueuedOnce, ABurstRunsOnceOnTheNextTurnOfTheLoop)
{
    Reader reader;
    for (int i = 0; i < 5; ++i)
        reader.refresh.request();
    EXPECT_EQ(reader.reads, 0) << "never inside the notice itself";
    EXPECT_TRUE(reader.refresh.isQueued());
    QCoreApplication::processEvents();
    EXPECT_EQ(reader.reads, 1);
    EXPECT_FALSE(reader.refresh.isQueued());

    // A later burst is a new run.
    reader.refresh.request();
    reader.refresh.request();
    QCoreApplication::processEvents();
    EXPECT_EQ(reader.reads, 2);
}

TEST(QueuedOnce, AChangeDuringTheReadIsReadAgain)
{
    Reader reader;
    reader.requestAgainWhileReading = true;
    reader.refresh.request();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(reader.reads, 2);
    EXPECT_FALSE(reader.refresh.isQueued());
}

TEST(QueuedOnce, NothingRunsOnceTheContextIsGone)
{
    int reads = 0;
    auto context = std::make_unique<QObject>();
    auto refresh = std::make_unique<QueuedOnce>(context.get(), [&reads] { ++reads; });
    refresh->request();
    context.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(reads, 0);
}
