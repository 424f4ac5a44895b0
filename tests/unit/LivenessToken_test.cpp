// Work that outlives its owner: a guarded call runs while the owner lives and
// does nothing after, whichever thread it comes from.

#include "Shared/LivenessToken.h"

#include <QCoreApplication>
#include <QString>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

// An owner as the engine's classes hold one: the token is its last member.
struct Owner {
    explicit Owner(std::vector<QString>& heard)
        : heard(&heard)
    {
    }
    std::vector<QString>* heard;
    LivenessToken alive;
    std::function<void(const QString&)> listener()
    {
        return alive.guard([this](const QString& text) { heard->push_back(text); });
    }
};

// Queued to the main loop from another thread, as Dispatch::runOnMain does.
void postFromWorker(std::function<void()> work)
{
    std::thread([work = std::move(work)] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), work, Qt::QueuedConnection);
    }).join();
}

} // namespace

TEST(LivenessToken, AGuardedCallRunsWithItsArgumentsOnlyWhileTheOwnerLives)
{
    std::vector<QString> heard;
    auto owner = std::make_unique<Owner>(heard);
    auto listener = owner->listener();
    const auto copyMadeBefore = listener;

    listener(QStringLiteral("first"));
    EXPECT_EQ(heard, std::vector<QString>{QStringLiteral("first")});

    owner.reset();
    listener(QStringLiteral("after the owner"));
    copyMadeBefore(QStringLiteral("copy after the owner"));
    EXPECT_EQ(heard, std::vector<QString>{QStringLiteral("first")});
}

TEST(LivenessToken, EndStopsEveryGuardHandedOutAndEveryLaterOne)
{
    LivenessToken token;
    int runs = 0;
    auto before = token.guard([&runs] { ++runs; });
    const std::weak_ptr<const void> watched = token.watch();
    EXPECT_TRUE(token.alive());
    EXPECT_FALSE(watched.expired());

    token.end();
    token.end(); // twice (a detach, then the destructor) is harmless
    auto after = token.guard([&runs] { ++runs; });
    before();
    after();
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(token.alive());
    EXPECT_TRUE(watched.expired());
    EXPECT_TRUE(token.watch().expired());
}

// A completion a worker queues to the main loop finds its owner gone by the
// time the loop runs it: it must not touch the owner.
TEST(LivenessToken, AQueuedCallFromAnotherThreadDropsWhenTheOwnerWentMeanwhile)
{
    std::vector<QString> heard;
    auto owner = std::make_unique<Owner>(heard);
    auto gone = std::make_unique<Owner>(heard);
    auto toOwner = owner->listener();
    auto toGone = gone->listener();

    postFromWorker([toOwner]() mutable { toOwner(QStringLiteral("kept")); });
    postFromWorker([toGone]() mutable { toGone(QStringLiteral("dropped")); });
    gone.reset();
    QCoreApplication::processEvents();

    EXPECT_EQ(heard, std::vector<QString>{QStringLiteral("kept")});
}

// Called on another thread while the owner's thread ends the token: a call
// that starts after end() has returned never runs its body.
TEST(LivenessToken, ACallStartedAfterEndOnAnotherThreadNeverRuns)
{
    for (int round = 0; round < 50; ++round) {
        LivenessToken token;
        std::atomic<bool> ended{false};
        std::atomic<int> lateRuns{0};
        std::atomic<int> runs{0};
        auto call = token.guard([&](bool endedBeforeTheCall) {
            ++runs;
            if (endedBeforeTheCall)
                ++lateRuns;
        });
        std::atomic<bool> started{false};
        std::thread worker([&, call]() mutable {
            started = true;
            for (int i = 0; i < 2000; ++i)
                call(ended.load());
        });
        while (!started.load())
            std::this_thread::yield();
        token.end();
        ended = true;
        worker.join();
        EXPECT_EQ(lateRuns.load(), 0) << "round " << round;
        EXPECT_LE(runs.load(), 2000);
    }
}
