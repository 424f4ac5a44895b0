#pragma once
// Cancels an upload that made no progress for longer than its stall limit.
// One per upload attempt. The clock starts at construction, so connection
// set-up and the server's answer time count as time without progress. The
// owner's WatchdogPoller polls it; the watchdog keeps that poller alive.

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class HttpTask;
class WatchdogPoller;

class UploadWatchdog {
public:
    using Clock = std::function<std::int64_t()>; // milliseconds, never going back
    static constexpr std::chrono::milliseconds kPollInterval{1000};

    // `poller` is never null.
    UploadWatchdog(std::shared_ptr<WatchdogPoller> poller, double stallTimeoutSeconds,
                   std::chrono::milliseconds pollInterval = kPollInterval, Clock clock = {});
    ~UploadWatchdog();
    UploadWatchdog(const UploadWatchdog&) = delete;
    UploadWatchdog& operator=(const UploadWatchdog&) = delete;

    double stallTimeout() const { return m_stallTimeout; }
    // Starts polling; a stall cancels `task`.
    void watch(std::shared_ptr<HttpTask> task);
    // Stops the polling (the watchdog's task).
    void stop();
    // Called on upload progress.
    void noteProgress();
    bool didCancel() const { return m_didCancel.load(); }

    // 5.0 → "5.0", 0.25 → "0.25": how the stall line writes the limit.
    static QString formatSeconds(double seconds);

    // One check, by the poller; true when the watchdog is done.
    bool poll();
    std::chrono::milliseconds pollInterval() const { return m_pollInterval; }

private:
    std::shared_ptr<WatchdogPoller> m_poller;
    double m_stallTimeout;
    std::chrono::milliseconds m_pollInterval;
    Clock m_clock;
    mutable std::mutex m_lock;
    std::int64_t m_lastProgressTime;
    std::atomic<bool> m_didCancel{false};
    bool m_watching = false;
    std::shared_ptr<HttpTask> m_task;
};
