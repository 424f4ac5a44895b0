#pragma once
#include "platform/Scheduler.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSet>

// Real time on the main thread: Qt's precise timers.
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
    // A started timer, stopped and deleted by cancel().
    class Timer;
    TimerId add(std::function<Timer*(TimerId)> make);
    void startOnMain(TimerId id, const std::function<Timer*(TimerId)>& make, bool deferred);
    std::function<void()> firing(TimerId id, std::function<void()> work, bool repeating);

    QMutex m_mutex;
    QHash<TimerId, Timer*> m_timers;
    QSet<TimerId> m_pending; // scheduled off the main thread, not started yet
    TimerId m_next = 1;
};
