#pragma once
#include "platform/Scheduler.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSet>

// Real time on the main thread: QTimers, and for exact timers a timerfd
// watched by the main loop (a QTimer's wait is rounded up to the loop's
// millisecond, and lands up to a millisecond late whenever the loop woke
// for something else in between).
class QtScheduler : public Scheduler {
public:
    QtScheduler();
    ~QtScheduler() override;

    QDateTime now() const override;
    std::int64_t monotonicMs() const override;
    TimerId schedule(std::chrono::milliseconds delay, std::function<void()> work,
                     bool repeating = false) override;
    TimerId scheduleExactly(std::chrono::milliseconds delay, std::function<void()> work) override;
    void cancel(TimerId id) override;

private:
    // A started timer of either kind, stopped and deleted by cancel().
    class Timer;
    class LoopTimer;
    class ExactTimer;
    TimerId add(std::function<Timer*(TimerId)> make);
    void startOnMain(TimerId id, const std::function<Timer*(TimerId)>& make, bool deferred);
    std::function<void()> firing(TimerId id, std::function<void()> work, bool repeating);

    QMutex m_mutex;
    QHash<TimerId, Timer*> m_timers;
    QSet<TimerId> m_pending; // scheduled off the main thread, not started yet
    TimerId m_next = 1;
};
