#pragma once
// Polls every watched upload of its owner at the upload's own interval, on one
// thread (no thread per upload). The thread starts with the first upload and
// ends with the poller.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

class UploadWatchdog;

class WatchdogPoller {
public:
    WatchdogPoller() = default;
    ~WatchdogPoller();
    WatchdogPoller(const WatchdogPoller&) = delete;
    WatchdogPoller& operator=(const WatchdogPoller&) = delete;

    void add(UploadWatchdog* watchdog);
    // After this returns the watchdog is not being polled and never will be.
    void remove(UploadWatchdog* watchdog);

private:
    using Clock = std::chrono::steady_clock;
    // Back-to-back uploads keep the thread ticking this long instead of each waking it.
    static constexpr std::chrono::seconds kIdleTicking{10};

    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<UploadWatchdog*, Clock::time_point> m_due;
    Clock::time_point m_sleepingUntil = Clock::time_point::max();
    std::chrono::milliseconds m_lastInterval{1000};
    bool m_stopping = false;
    std::thread m_thread;
};
