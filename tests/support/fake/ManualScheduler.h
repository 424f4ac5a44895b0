#pragma once
#include "platform/Scheduler.h"

#include <QMutex>
#include <map>

// Virtual time for tests: nothing fires until advance() moves the clock.
// Timers fire on the thread that calls advance(), in due order.
class ManualScheduler : public Scheduler {
public:
    explicit ManualScheduler(QDateTime start = QDateTime(QDate(2026, 12, 13), QTime(8, 0), Qt::UTC));

    QDateTime now() const override;
    std::int64_t monotonicMs() const override;
    TimerId schedule(std::chrono::milliseconds delay, std::function<void()> work,
                     bool repeating = false) override;
    TimerId scheduleExactly(std::chrono::milliseconds delay, std::function<void()> work) override;
    void cancel(TimerId id) override;

    // Moves virtual time forward, firing every timer that falls due on the way.
    void advance(std::chrono::milliseconds by);
    // Sets the wall clock without firing timers (monotonic time is unchanged).
    void setNow(const QDateTime& date);
    int pendingCount() const;
    // Of those, the ones made by scheduleExactly().
    int pendingExactCount() const;

private:
    struct Entry {
        std::int64_t due;
        std::int64_t interval;
        bool repeating;
        std::function<void()> work;
        bool exact = false;
    };
    mutable QMutex m_mutex;
    QDateTime m_wallStart;
    std::int64_t m_wallOffsetMs = 0;
    std::int64_t m_monotonic = 0;
    TimerId m_next = 1;
    std::map<TimerId, Entry> m_timers;
};
