#include "Core/UploadWatchdog.h"

#include "Helpers/DebugLog.h"
#include "platform/HttpSession.h"

#include <condition_variable>
#include <map>
#include <thread>

namespace {
std::int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

UploadWatchdog::UploadWatchdog(double stallTimeoutSeconds, std::chrono::milliseconds pollInterval, Clock clock)
    : m_stallTimeout(stallTimeoutSeconds)
    , m_pollInterval(pollInterval)
    , m_clock(clock ? std::move(clock) : Clock(steadyMs))
    , m_lastProgressTime(m_clock())
{
}

namespace {

// Polls every watched upload at its own interval on one thread.
class WatchdogPoller {
public:
    static WatchdogPoller& shared()
    {
        // Never destroyed: the thread may outlive static destruction at exit.
        static WatchdogPoller* instance = new WatchdogPoller;
        return *instance;
    }

    void add(UploadWatchdog* watchdog)
    {
        std::lock_guard lock(m_mutex);
        if (!m_started) {
            std::thread([this] { run(); }).detach();
            m_started = true;
        }
        const auto due = std::chrono::steady_clock::now() + watchdog->pollInterval();
        m_due[watchdog] = due;
        // A poller already due to wake before this one needs no wake-up call.
        if (due < m_sleepingUntil)
            m_wake.notify_all();
    }

    // After this returns the watchdog is not being polled and never will be.
    void remove(UploadWatchdog* watchdog)
    {
        std::lock_guard lock(m_mutex);
        m_due.erase(watchdog);
    }

private:
    void run()
    {
        using Clock = std::chrono::steady_clock;
        std::unique_lock lock(m_mutex);
        Clock::time_point idleSince = Clock::now();
        for (;;) {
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
            if (m_wake.wait_until(lock, m_sleepingUntil) != std::cv_status::timeout)
                continue; // the set changed: look again
            const auto now = Clock::now();
            for (auto it = m_due.begin(); it != m_due.end();) {
                if (it->second > now) {
                    ++it;
                } else if (it->first->poll()) {
                    it = m_due.erase(it);
                } else {
                    it->second += it->first->pollInterval();
                    ++it;
                }
            }
            if (m_due.empty())
                idleSince = Clock::now();
        }
    }

    static constexpr std::chrono::seconds kIdleTicking{10};

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<UploadWatchdog*, std::chrono::steady_clock::time_point> m_due;
    std::chrono::steady_clock::time_point m_sleepingUntil = std::chrono::steady_clock::time_point::max();
    std::chrono::milliseconds m_lastInterval{1000};
    bool m_started = false;
};

} // namespace

UploadWatchdog::~UploadWatchdog()
{
    stop();
}

QString UploadWatchdog::formatSeconds(double seconds)
{
    QString text = QString::number(seconds, 'g', 15);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

void UploadWatchdog::noteProgress()
{
    std::lock_guard lock(m_lock);
    m_lastProgressTime = m_clock();
}

void UploadWatchdog::stop()
{
    {
        std::lock_guard lock(m_lock);
        m_watching = false;
    }
    // Always: the poller may still hold a watchdog that has already fired.
    WatchdogPoller::shared().remove(this);
}

void UploadWatchdog::watch(std::shared_ptr<HttpTask> task)
{
    {
        std::lock_guard lock(m_lock);
        m_task = std::move(task);
        m_watching = true;
    }
    WatchdogPoller::shared().add(this);
}

bool UploadWatchdog::poll()
{
    std::shared_ptr<HttpTask> task;
    {
        std::lock_guard lock(m_lock);
        if (!m_watching)
            return true;
        const std::int64_t stalledMs = m_clock() - m_lastProgressTime;
        if (static_cast<double>(stalledMs) <= m_stallTimeout * 1000.0)
            return false;
        // Set before the cancel so the failed attempt sees it.
        m_didCancel = true;
        m_watching = false;
        task = m_task;
    }
    debugLog(QStringLiteral("[PIPE] Upload stalled — no progress for %1s").arg(formatSeconds(m_stallTimeout)));
    if (task)
        task->cancel();
    return true;
}
