// Timers on virtual time and on the real main loop, and the dispatch helpers.

#include "platform/Dispatch.h"
#include "platform/qt/QtScheduler.h"
#include "support/fake/ManualScheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>

using namespace std::chrono_literals;

TEST(ManualScheduler, FiresDueTimersInOrderAsTimeAdvances)
{
    ManualScheduler s;
    QStringList fired;
    s.schedule(2000ms, [&] { fired << QStringLiteral("2s"); });
    const TimerId cancelled = s.schedule(1000ms, [&] { fired << QStringLiteral("cancelled"); });
    s.schedule(500ms, [&] { fired << QStringLiteral("0.5s"); });
    TimerId repeating = 0;
    int ticks = 0;
    repeating = s.schedule(1500ms, [&] {
        ++ticks;
        fired << QStringLiteral("tick");
        if (ticks == 3)
            s.cancel(repeating);
    }, true);
    s.cancel(cancelled);

    s.advance(499ms);
    EXPECT_TRUE(fired.isEmpty());
    s.advance(1ms);
    EXPECT_EQ(fired, QStringList{QStringLiteral("0.5s")});
    s.advance(10s);
    EXPECT_EQ(fired, (QStringList{QStringLiteral("0.5s"), QStringLiteral("tick"), QStringLiteral("2s"), QStringLiteral("tick"),
                                  QStringLiteral("tick")}));
    EXPECT_EQ(s.monotonicMs(), 10500);
    EXPECT_EQ(s.pendingCount(), 0);
}

TEST(ManualScheduler, ATimerScheduledByATimerRunsWithinTheSameAdvance)
{
    ManualScheduler s;
    std::int64_t at = -1;
    s.schedule(100ms, [&] { s.schedule(100ms, [&] { at = s.monotonicMs(); }); });
    s.advance(250ms);
    EXPECT_EQ(at, 200);
    const QDateTime start = s.now();
    s.advance(1000ms);
    EXPECT_EQ(start.msecsTo(s.now()), 1000);
}

// Both kinds of timer: the main loop's and the exact one.
TEST(QtScheduler, FiresOnTheMainThreadAndCancelsFromAnyThread)
{
    using Schedule = std::function<TimerId(QtScheduler&, std::chrono::milliseconds, std::function<void()>)>;
    const std::pair<const char*, Schedule> kinds[] = {
        {"loop", [](QtScheduler& s, auto delay, auto work) { return s.schedule(delay, std::move(work)); }},
        {"exact", [](QtScheduler& s, auto delay, auto work) { return s.scheduleExactly(delay, std::move(work)); }},
    };
    for (const auto& [name, schedule] : kinds) {
        SCOPED_TRACE(name);
        QtScheduler s;
        std::atomic<int> fired{0};
        bool onMain = false;
        schedule(s, 10ms, [&] {
            onMain = Dispatch::isMainThread();
            ++fired;
        });
        s.cancel(schedule(s, 5ms, [&] { fired += 10; }));
        TimerId fromWorker = 0;
        QThread* worker = QThread::create([&] {
            fromWorker = schedule(s, 20ms, [&] { fired += 100; });
            s.cancel(fromWorker);
        });
        worker->start();
        worker->wait();
        delete worker;
        // Started from a worker, cancelled on the main thread once it runs there.
        QThread* starter = QThread::create([&] { fromWorker = schedule(s, 20ms, [&] { fired += 1000; }); });
        starter->start();
        starter->wait();
        delete starter;
        QCoreApplication::processEvents();
        s.cancel(fromWorker);

        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(fired.load(), 1);
        EXPECT_TRUE(onMain);
    }
}

// The exact timer is Qt's precise timer, which keeps to the main loop's
// millisecond: never early, and at most a millisecond late when the loop
// sleeps into it (here it sleeps the last 0.4 ms, which the loop rounds up to
// a whole one). A busy machine delays any wake-up, so it is tried until one
// lands in time (at most 600 times, 3 s: a machine busy with the rest of the
// suite can hold every wake-up back for a while); none ever early.
TEST(QtScheduler, AnExactTimerKeepsToTheMillisecondAndIsNeverEarly)
{
    using Clock = std::chrono::steady_clock;
    QtScheduler s;
    Clock::duration best = std::chrono::hours(1);
    for (int i = 0; i < 600 && best >= 1500us; ++i) {
        const Clock::time_point due = Clock::now() + 5ms;
        std::optional<Clock::time_point> fired;
        s.scheduleExactly(5ms, [&] { fired = Clock::now(); });
        while (Clock::now() < due - 400us) {
        }
        while (!fired)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        EXPECT_GE(*fired, due) << "fired early";
        best = std::min(best, *fired - due);
    }
    EXPECT_LT(best, 1500us) << std::chrono::duration<double, std::micro>(best).count() << " µs late at best";
}

// Started on the main thread later than it was scheduled (from a worker, while
// the main thread is busy): still due at the call plus the delay, not later.
TEST(QtScheduler, AnExactTimersDeadlineCountsFromTheCall)
{
    using Clock = std::chrono::steady_clock;
    QtScheduler s;
    Clock::duration best = std::chrono::hours(1);
    for (int i = 0; i < 50 && best >= 10ms; ++i) {
        std::optional<Clock::time_point> fired;
        Clock::time_point due;
        QThread* worker = QThread::create([&] {
            due = Clock::now() + 40ms;
            s.scheduleExactly(40ms, [&] { fired = Clock::now(); });
        });
        worker->start();
        worker->wait();
        delete worker;
        while (Clock::now() < due - 20ms) { // busy: the timer is not started yet
        }
        while (!fired)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        EXPECT_GE(*fired, due) << "fired early";
        best = std::min(best, *fired - due);
    }
    EXPECT_LT(best, 10ms) << std::chrono::duration<double, std::milli>(best).count() << " ms late at best";
}

TEST(SerialQueue, RunsWorkInOrderOnItsOwnThread)
{
    SerialQueue q(QStringLiteral("test.queue"));
    QList<int> order;
    bool sameThread = true;
    QThread* first = nullptr;
    for (int i = 0; i < 100; ++i) {
        q.async([&, i] {
            if (!first)
                first = QThread::currentThread();
            sameThread = sameThread && QThread::currentThread() == first;
            order << i;
        });
    }
    q.sync([] {});
    ASSERT_EQ(order.size(), 100);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_TRUE(sameThread);
    EXPECT_NE(first, QThread::currentThread());
    bool nested = false;
    q.sync([&] { q.sync([&] { nested = q.isCurrent(); }); });
    EXPECT_TRUE(nested);
}
