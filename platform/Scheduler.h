#pragma once
// Time as the engine sees it: wall clock, a monotonic clock and timers.
// Every delay and time-out goes through a Scheduler so tests can run it on
// virtual time (ManualScheduler) instead of sleeping.

#include <QDateTime>
#include <chrono>
#include <cstdint>
#include <functional>

using TimerId = std::uint64_t;

class Scheduler {
public:
    virtual ~Scheduler() = default;

    // Wall-clock date (UTC-based QDateTime; convert to local time for display).
    virtual QDateTime now() const = 0;
    // Milliseconds on a clock that never goes back.
    virtual std::int64_t monotonicMs() const = 0;

    // Runs `work` on the main thread after `delay`, and then every `delay` when
    // repeating. Returns an id for cancel(); 0 is never returned.
    virtual TimerId schedule(std::chrono::milliseconds delay, std::function<void()> work,
                             bool repeating = false) = 0;
    // Cancelling an unknown or fired one-shot timer is harmless.
    virtual void cancel(TimerId id) = 0;
    // A one-shot timer whose end someone waits on (the paste's delay and key
    // gap): its deadline counts from this call, also when the timer starts
    // later on the main thread, and it never fires before it. cancel() as for
    // schedule().
    virtual TimerId scheduleExactly(std::chrono::milliseconds delay, std::function<void()> work)
    {
        return schedule(delay, std::move(work));
    }

    // The process-wide scheduler (a QtScheduler unless a test installs another).
    static Scheduler& shared();
    // Installs `scheduler` as shared (not owned); nullptr restores the default.
    static void setShared(Scheduler* scheduler);
};

// Cancels its timer when destroyed or reassigned.
class ScopedTimer {
public:
    ScopedTimer() = default;
    ScopedTimer(Scheduler* scheduler, TimerId id) : m_scheduler(scheduler), m_id(id) {}
    ScopedTimer(ScopedTimer&& other) noexcept { *this = std::move(other); }
    ScopedTimer& operator=(ScopedTimer&& other) noexcept
    {
        if (this != &other) {
            cancel();
            m_scheduler = other.m_scheduler;
            m_id = other.m_id;
            other.m_id = 0;
        }
        return *this;
    }
    ~ScopedTimer() { cancel(); }
    void cancel()
    {
        if (m_scheduler && m_id)
            m_scheduler->cancel(m_id);
        m_id = 0;
    }
    bool isActive() const { return m_id != 0; }
    TimerId id() const { return m_id; }

private:
    Scheduler* m_scheduler = nullptr;
    TimerId m_id = 0;
};
