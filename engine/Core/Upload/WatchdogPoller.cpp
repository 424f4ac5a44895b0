/*
 * Runs one background thread that holds a due time for each registered watchdog, sleeps until the
 * earliest, and calls poll on each watchdog that is due. Watchdogs that report done are dropped,
 * and the rest move one interval on. add and remove change the map under the same mutex the thread
 * holds while polling, and the destructor sets the stop flag, wakes the thread and joins it.
 */
#include "Core/Upload/WatchdogPoller.h"

#include "Core/Upload/UploadWatchdog.h"

WatchdogPoller::~WatchdogPoller()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void WatchdogPoller::add(UploadWatchdog* watchdog)
{
    std::lock_guard lock(m_mutex);
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
    // The first poll comes one interval after add, not at once.
    const auto due = Clock::now() + watchdog->pollInterval();
    m_due[watchdog] = due;
    // A poller already due to wake before this one needs no wake-up call.
    if (due < m_sleepingUntil)
        m_wake.notify_all();
}

void WatchdogPoller::remove(UploadWatchdog* watchdog)
{
    std::lock_guard lock(m_mutex);
    m_due.erase(watchdog);
}

void WatchdogPoller::run()
{
    std::unique_lock lock(m_mutex);
    Clock::time_point idleSince = Clock::now();
    while (!m_stopping) {
        if (m_due.empty()) {
            // Keep ticking a while after the last upload, so back-to-back
            // uploads do not each have to wake this thread; then sleep.
            if (Clock::now() - idleSince > kIdleTicking) {
                m_sleepingUntil = Clock::time_point::max();
                m_wake.wait(lock);
            } else {
                m_sleepingUntil = Clock::now() + m_lastInterval;
                m_wake.wait_until(lock, m_sleepingUntil);
            }
            continue;
        }
        auto next = m_due.begin();
        for (auto it = m_due.begin(); it != m_due.end(); ++it)
            if (it->second < next->second)
                next = it;
        m_sleepingUntil = next->second;
        m_lastInterval = next->first->pollInterval();
        // Any wake before the deadline, whether a notify from add or the destructor or a spurious
        // one, goes back to the top and recomputes the earliest due time.
        if (m_wake.wait_until(lock, m_sleepingUntil) != std::cv_status::timeout)
            continue; // the set changed: look again
        const auto now = Clock::now();
        for (auto it = m_due.begin(); it != m_due.end();) {
            if (it->second > now) {
                ++it;
            } else if (it->first->poll()) {
                it = m_due.erase(it);
            } else {
                // Stepping from the old due time rather than from now keeps the cadence fixed even
                // when a poll runs late.
                it->second += it->first->pollInterval();
                ++it;
            }
        }
        if (m_due.empty())
            idleSince = Clock::now();
    }
}
