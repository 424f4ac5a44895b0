/*
 * Keeps the figures of the newest finished request and feeds the current upload watchdog. The
 * session reports upload progress, which goes to whatever watchdog the request engine installed.
 * It also reports each finished transaction's moments, which are turned into whole-millisecond
 * spans and stored with the pending label under one mutex, then logged. The label and watchdog
 * must be set before a request for the callbacks to credit it.
 */
#include "Core/Upload/NetworkMetricsDelegate.h"

#include "Core/Upload/UploadWatchdog.h"
#include "Helpers/Base/DebugLog.h"

namespace {

// Whole milliseconds from a to b, cut toward zero; 0 when either is missing.
int ms(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b)
{
    if (!a || !b)
        return 0;
    // Integer division cuts toward zero: 1999 µs gives 1 ms, and a reversed pair 1500 µs apart
    // gives -1.
    return static_cast<int>((*b - *a) / 1000);
}

const char* flag(bool value) { return value ? "true" : "false"; }

} // namespace

QString NetworkMetricsDelegate::pendingLabel() const
{
    std::lock_guard lock(m_mutex);
    return m_pendingLabel;
}

void NetworkMetricsDelegate::setPendingLabel(const QString& label)
{
    std::lock_guard lock(m_mutex);
    m_pendingLabel = label;
}

int NetworkMetricsDelegate::lastTotalMs() const
{
    std::lock_guard lock(m_mutex);
    return m_lastTotalMs;
}

std::optional<NetworkTimingBreakdown> NetworkMetricsDelegate::lastBreakdown() const
{
    std::lock_guard lock(m_mutex);
    return m_lastBreakdown;
}

std::shared_ptr<UploadWatchdog> NetworkMetricsDelegate::currentWatchdog() const
{
    std::lock_guard lock(m_mutex);
    return m_currentWatchdog;
}

void NetworkMetricsDelegate::setCurrentWatchdog(std::shared_ptr<UploadWatchdog> watchdog)
{
    std::lock_guard lock(m_mutex);
    m_currentWatchdog = std::move(watchdog);
}

// The watchdog is read through currentWatchdog(), so the lock is released before noteProgress
// runs; with none installed, progress is dropped.
void NetworkMetricsDelegate::didSendBodyData(HttpTask&, std::int64_t, std::int64_t)
{
    if (std::shared_ptr<UploadWatchdog> watchdog = currentWatchdog())
        watchdog->noteProgress();
}

// Each span pairs two reported moments. Total runs from fetch start to reply end, so it covers
// every other span plus any gaps between them.
NetworkTimingBreakdown NetworkMetricsDelegate::breakdown(const HttpTransferMetrics& m)
{
    NetworkTimingBreakdown b;
    b.dnsMs = ms(m.domainLookupStart, m.domainLookupEnd);
    b.tlsMs = ms(m.secureConnectionStart, m.secureConnectionEnd);
    b.connMs = ms(m.connectStart, m.connectEnd);
    b.uploadMs = ms(m.requestStart, m.requestEnd);
    b.waitMs = ms(m.requestEnd, m.responseStart);
    b.downloadMs = ms(m.responseStart, m.responseEnd);
    b.totalMs = ms(m.fetchStart, m.responseEnd);
    b.reused = m.reusedConnection;
    b.proto = m.networkProtocolName.isEmpty() ? QStringLiteral("?") : m.networkProtocolName;
    return b;
}

void NetworkMetricsDelegate::didFinishCollecting(HttpTask&, const HttpTransferMetrics& metrics)
{
    if (!metrics.fetchStart)
        return; // no transaction: the previous figures stay
    const NetworkTimingBreakdown b = breakdown(metrics);
    QString label;
    {
        std::lock_guard lock(m_mutex);
        m_lastTotalMs = b.totalMs;
        m_lastBreakdown = b;
        // The label is copied under the lock and the line is built outside it, so a
        // setPendingLabel for the next request cannot race with the formatting.
        label = m_pendingLabel;
    }
    debugLog(QStringLiteral("[PIPE] Network metrics (%1): dns=%2ms tls=%3ms conn=%4ms upload=%5ms wait=%6ms "
                                          "download=%7ms total=%8ms reused=%9 proxy=%10 proto=%11")
                               .arg(label)
                               .arg(b.dnsMs)
                               .arg(b.tlsMs)
                               .arg(b.connMs)
                               .arg(b.uploadMs)
                               .arg(b.waitMs)
                               .arg(b.downloadMs)
                               .arg(b.totalMs)
                               .arg(QLatin1String(flag(b.reused)), QLatin1String(flag(metrics.proxyConnection)), b.proto));
}
