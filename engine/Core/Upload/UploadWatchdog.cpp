/*
 * Times one upload attempt: watch registers the watchdog with the poller, and noteProgress resets
 * the stall clock. The poller's calls to poll compare the time since the last progress with the
 * limit; once it is exceeded, poll marks the watchdog cancelled and cancels the task. stop, or
 * destruction, unregisters the watchdog.
 */
#include "Core/Upload/UploadWatchdog.h"

#include "Core/Upload/WatchdogPoller.h"
#include "Helpers/Base/DebugLog.h"
#include "platform/HttpSession.h"

namespace {
std::int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

UploadWatchdog::UploadWatchdog(std::shared_ptr<WatchdogPoller> poller, double stallTimeoutSeconds,
                               std::chrono::milliseconds pollInterval, Clock clock)
    : m_poller(std::move(poller))
    , m_stallTimeout(stallTimeoutSeconds)
    , m_pollInterval(pollInterval)
    , m_clock(clock ? std::move(clock) : Clock(steadyMs))
    , m_lastProgressTime(m_clock())
{
}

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
    m_poller->remove(this);
}

void UploadWatchdog::watch(std::shared_ptr<HttpTask> task)
{
    {
        std::lock_guard lock(m_lock);
        m_task = std::move(task);
        m_watching = true;
    }
    m_poller->add(this);
}

bool UploadWatchdog::poll()
{
    std::shared_ptr<HttpTask> task;
    {
        std::lock_guard lock(m_lock);
        if (!m_watching)
            return true;
        const std::int64_t stalledMs = m_clock() - m_lastProgressTime;
        // Only a strictly longer gap is a stall: with a 2.0 s limit, 2000 ms passes and 2001 ms
        // cancels.
        if (static_cast<double>(stalledMs) <= m_stallTimeout * 1000.0)
            return false;
        // Set before the cancel so the failed attempt sees it.
        m_didCancel = true;
        m_watching = false;
        task = m_task;
    }
    // Logged and cancelled after m_lock is released, using the copied task pointer.
    debugLog(QStringLiteral("[PIPE] Upload stalled — no progress for %1s").arg(formatSeconds(m_stallTimeout)));
    if (task)
        task->cancel();
    return true;
}
