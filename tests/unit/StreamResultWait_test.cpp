// The commit's wait on virtual time. A time-out's work reaches the client's
// thread as a queued step, so it can fire and still be waiting to run when
// the wait is cancelled or started again: that late step must end nothing.

#include "Core/Stream/StreamResultWait.h"
#include "support/fake/ManualScheduler.h"
#include "support/QtTestPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace std::chrono_literals;

namespace {

// The wait's scheduling function is given a clock timer whose firing only appends the work to
// queued. So a time-out that has fired does nothing until runQueued, which models the hop to the
// client's thread that the cases below cancel or restart across.
struct Rig {
    ManualScheduler clock;
    // Steps queued for the client's thread and not run yet.
    std::vector<std::function<void()>> queued;
    // Receives the seconds passed to each expiry callback, in order, one entry for every time-out
    // that actually ended the wait.
    std::vector<double> expired;
    // The schedule's result is handed back to the wait. The cancelled-before-firing case shows
    // that cancelTimeout then leaves nothing pending on the clock.
    StreamResultWait wait{clock, [this](std::chrono::milliseconds delay, std::function<void()> work) {
        return clock.schedule(delay, [this, work] { queued.push_back(work); });
    }};

    void start(double seconds)
    {
        // Only expiries are recorded here; the outcome callback ignores what it is given.
        wait.start(seconds, [](StreamResultWait::Outcome) {}, [this](double s) { expired.push_back(s); });
    }
    void runQueued()
    {
        // Moving the steps out first means any work a step queues lands in a fresh list and waits
        // for the next call. clear() follows because a moved-from vector's contents are
        // unspecified.
        auto steps = std::move(queued);
        queued.clear();
        for (auto& step : steps)
            step();
    }
};

TEST(StreamResultWaitTest, OnlyTheCurrentTimeOutEndsTheWait)
{
    const struct {
        const char* name;
        std::function<void(Rig&)> run;
        std::vector<double> expired;
    } cases[] = {
        {"fires at its deadline and not before",
         [](Rig& r) {
             r.start(2.5);
             // 2499 ms is one millisecond short of 2.5 s and must not fire; the final millisecond
             // does.
             r.clock.advance(2499ms);
             r.runQueued();
             EXPECT_TRUE(r.expired.empty());
             r.clock.advance(1ms);
             r.runQueued();
         },
         {2.5}},
        {"fires once",
         [](Rig& r) {
             r.start(1);
             // Advancing past the deadline three times, and running the queue each time, still
             // records a single expiry.
             for (int i = 0; i < 3; ++i) {
                 r.clock.advance(1s);
                 r.runQueued();
             }
         },
         {1}},
        {"cancelled before it fired",
         [](Rig& r) {
             r.start(1);
             r.wait.cancelTimeout();
             EXPECT_EQ(r.clock.pendingCount(), 0);
             r.clock.advance(10s);
             r.runQueued();
         },
         {}},
        {"cancelled after it fired, its step still queued",
         [](Rig& r) {
             r.start(1);
             r.clock.advance(1s);
             // The clock has already fired, so its step is in the queue; cancelling now must make
             // that step end nothing when it runs.
             r.wait.cancelTimeout();
             r.runQueued();
         },
         {}},
        {"started again after it fired, its step still queued",
         [](Rig& r) {
             r.start(1);
             r.clock.advance(1s);
             // The stale step from the first time-out runs after the restart and must be ignored.
             // The new 5 s deadline counts from the restart, so it fires only after 4999 ms plus 1
             // ms.
             r.start(5);
             r.runQueued();
             EXPECT_TRUE(r.expired.empty());
             r.clock.advance(4999ms);
             r.runQueued();
             EXPECT_TRUE(r.expired.empty());
             r.clock.advance(1ms);
             r.runQueued();
         },
         {5}},
        {"started again before it fired",
         [](Rig& r) {
             r.start(1);
             // The replaced 1 s timer must not fire at one second; the new 3 s deadline, counted
             // from the same start, fires after two more seconds.
             r.start(3);
             r.clock.advance(1s);
             r.runQueued();
             EXPECT_TRUE(r.expired.empty());
             r.clock.advance(2s);
             r.runQueued();
         },
         {3}},
        {"zero fires on the next turn",
         [](Rig& r) {
             r.start(0);
             // Even a zero time-out goes through the clock and the queue, so it needs an advance
             // of zero and a run of the queue before it is recorded.
             r.clock.advance(0ms);
             r.runQueued();
         },
         {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.run(rig);
        EXPECT_EQ(rig.expired, c.expired);
    }
}

TEST(StreamResultWaitTest, TheWaiterIsHandedItsOutcomeOnce)
{
    Rig rig;
    std::vector<StreamResultWait::Outcome> got;
    rig.wait.start(8, [&](StreamResultWait::Outcome o) { got.push_back(o); }, [](double) {});
    const ScribeResult text{QStringLiteral("hello"), std::nullopt, QStringLiteral("plain"), std::nullopt, false};
    // resume returns a step instead of calling the waiter, so the caller decides when the outcome
    // is delivered.
    std::function<void()> resume = rig.wait.resume(text);
    ASSERT_TRUE(resume);
    EXPECT_TRUE(got.empty()) << "handed over, not run";
    resume();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::get<ScribeResult>(got[0]), text);
    // After the outcome has been taken, a later resume returns an empty function, so the waiter is
    // never answered twice.
    EXPECT_FALSE(rig.wait.resume(StreamError::commitTimeout()));

    rig.wait.start(8, [&](StreamResultWait::Outcome o) { got.push_back(o); }, [](double) {});
    // After forget, resume returns nothing and the waiter is not called, so got still holds only
    // the first outcome.
    rig.wait.forget();
    EXPECT_FALSE(rig.wait.resume(StreamError::commitTimeout()));
    EXPECT_EQ(got.size(), 1u);
}

// No value, zero, negative zero and finite positive values are accepted. Any negative value,
// however small, both infinities and NaN are refused, and the refusal text includes the value, for
// example -1e-09.
TEST(StreamResultWaitTest, NegativeOrEndlessTimeOutsAreRefused)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::optional<double> seconds;
        const char* refusal; // nullptr: accepted
    } cases[] = {
        {std::nullopt, nullptr},
        {0.0, nullptr},
        {-0.0, nullptr},
        {0.001, nullptr},
        {3600.0, nullptr},
        {-1.0, "Invalid state: commit timeout out of range: -1"},
        {-1e-9, "Invalid state: commit timeout out of range: -1e-09"},
        {inf, "Invalid state: commit timeout out of range: inf"},
        {-inf, "Invalid state: commit timeout out of range: -inf"},
        {std::nan(""), "Invalid state: commit timeout out of range: nan"},
    };
    for (const auto& c : cases) {
        const auto refused = StreamResultWait::refusal(c.seconds);
        // std::to_string prints six fixed decimals, so a tiny value such as -1e-9 appears in the
        // row label as -0.000000.
        const std::string row = c.seconds ? std::to_string(*c.seconds) : std::string("none");
        if (!c.refusal) {
            EXPECT_FALSE(refused.has_value()) << row;
            continue;
        }
        ASSERT_TRUE(refused.has_value()) << row;
        EXPECT_EQ(refused->errorDescription(), QString::fromUtf8(c.refusal)) << row;
    }
}

} // namespace
