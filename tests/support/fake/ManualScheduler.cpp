/*
 * Keeps virtual time as a monotonic millisecond counter plus a wall-clock offset from a start
 * date, with timers in a map keyed by increasing ids. Only advance() moves the counter and runs
 * due work, while setNow() only shifts the offset. One mutex guards the state, and advance()
 * releases it before each callback, so callbacks may schedule or cancel timers.
 */
#include "support/fake/ManualScheduler.h"

#include <algorithm>

ManualScheduler::ManualScheduler(QDateTime start)
    : m_wallStart(std::move(start))
{
}

QDateTime ManualScheduler::now() const
{
    QMutexLocker lock(&m_mutex);
    return m_wallStart.addMSecs(m_monotonic + m_wallOffsetMs);
}

std::int64_t ManualScheduler::monotonicMs() const
{
    QMutexLocker lock(&m_mutex);
    return m_monotonic;
}

TimerId ManualScheduler::schedule(std::chrono::milliseconds delay, std::function<void()> work, bool repeating)
{
    QMutexLocker lock(&m_mutex);
    const TimerId id = m_next++;
    m_timers[id] = Entry{m_monotonic + delay.count(), delay.count(), repeating, std::move(work)};
    return id;
}

TimerId ManualScheduler::scheduleExactly(std::chrono::milliseconds delay, std::function<void()> work)
{
    QMutexLocker lock(&m_mutex);
    const TimerId id = m_next++;
    m_timers[id] = Entry{m_monotonic + delay.count(), delay.count(), false, std::move(work), true};
    return id;
}

void ManualScheduler::cancel(TimerId id)
{
    QMutexLocker lock(&m_mutex);
    m_timers.erase(id);
}

void ManualScheduler::advance(std::chrono::milliseconds by)
{
    std::int64_t target;
    {
        QMutexLocker lock(&m_mutex);
        target = m_monotonic + by.count();
    }
    for (;;) {
        std::function<void()> work;
        {
            QMutexLocker lock(&m_mutex);
            auto next = m_timers.end();
            // Picks the earliest timer due by the target; on equal due times the lowest id wins,
            // since the map iterates in id order and only a strictly earlier time replaces the
            // pick.
            for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
                if (it->second.due <= target && (next == m_timers.end() || it->second.due < next->second.due))
                    next = it;
            }
            if (next == m_timers.end()) {
                m_monotonic = target;
                return;
            }
            // The clock never moves backwards, even for a timer scheduled with a negative delay.
            m_monotonic = std::max(m_monotonic, next->second.due);
            if (next->second.repeating) {
                // A zero interval still steps by 1 ms, so a repeating zero-delay timer fires once
                // per millisecond up to the target instead of looping forever at one instant.
                next->second.due += std::max<std::int64_t>(1, next->second.interval);
                work = next->second.work;
            } else {
                work = std::move(next->second.work);
                m_timers.erase(next);
            }
        }
        work();
    }
}

void ManualScheduler::setNow(const QDateTime& date)
{
    QMutexLocker lock(&m_mutex);
    // Example: start 08:00, monotonic 1000 ms, date 09:00 gives an offset of 3,599,000 ms, so
    // now() reads 09:00 and later advances move on from there.
    m_wallOffsetMs = m_wallStart.msecsTo(date) - m_monotonic;
}

int ManualScheduler::pendingCount() const
{
    QMutexLocker lock(&m_mutex);
    return static_cast<int>(m_timers.size());
}

int ManualScheduler::pendingExactCount() const
{
    QMutexLocker lock(&m_mutex);
    return static_cast<int>(std::count_if(m_timers.begin(), m_timers.end(), [](const auto& t) { return t.second.exact; }));
}
