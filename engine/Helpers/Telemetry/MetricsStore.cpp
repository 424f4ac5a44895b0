#include "Helpers/Telemetry/MetricsStore.h"

#include "Helpers/Base/AppDataFolder.h"
#include "Helpers/Base/BuildConfig.h"
#include "Helpers/Base/DebugLog.h"
#include "Helpers/Telemetry/NetworkMetricsUploadTransport.h"
#include "Shared/CorruptFile.h"
#include "Shared/NumericRange.h"

#include <QJsonDocument>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace {
QByteArray encodeOne(const TranscriptionMetric& metric)
{
    return QJsonDocument(metric.toJson()).toJson(QJsonDocument::Compact);
}

// A compact JSON array of records that are already encoded.
QByteArray joinArray(const QList<QByteArray>& encoded)
{
    return '[' + encoded.join(',') + ']';
}

// Stored values divided by tiny durations can pass any integer: clamp, never cast blindly.
QString fmtKB(double value) { return QString::number(NumericRange::truncatedToInt64(value / 1024)) + QStringLiteral("KB"); }
QString fmtMs(double value) { return QString::number(NumericRange::truncatedToInt64(value)) + QStringLiteral("ms"); }

QString percentileLine(const QString& label, const MetricsSummary::Percentiles& p, QString (*fmt)(double))
{
    return label + QStringLiteral("P50=") + fmt(p.p50) + QStringLiteral("  P90=") + fmt(p.p90) + QStringLiteral("  P99=")
        + fmt(p.p99);
}
} // namespace

MetricsStore& MetricsStore::shared()
{
    // Lives until the process ends: its queue and timer must not be torn down by
    // static destruction after the scheduler and the application are gone.
    static MetricsStore* instance = new MetricsStore(AppDataFolder::path());
    return *instance;
}

MetricsStore::MetricsStore(const QString& storageDir, SerialFileWriter::Save saveFile)
    : m_storageDir(storageDir)
    , m_writer(filePath(), {}, std::move(saveFile))
    , m_transport(std::make_unique<NetworkMetricsUploadTransport>())
{
    const AppDataFolder::Access access = AppDataFolder::ensure(m_storageDir);
    if (!access.usable()) {
        m_saveBlocked = true;
        debugLog(QStringLiteral("[METRICS] Refused the data folder (%1 %2); metrics are kept in memory only")
                     .arg(m_storageDir, access.problem));
        return;
    }
    load();
}

MetricsStore::~MetricsStore()
{
    stopFlushTimer();
    // Let a running upload finish; nothing reaches the transport afterwards.
    m_flushQueue.sync([this] { m_transport.reset(); });
}

void MetricsStore::setCredentials(TokenProvider token, DeviceIdProvider deviceId)
{
    QMutexLocker lock(&m_credentialsLock);
    m_token = std::move(token);
    m_deviceId = std::move(deviceId);
}

void MetricsStore::setTransport(std::unique_ptr<MetricsUploadTransport> transport)
{
    m_flushQueue.sync([&] { m_transport = std::move(transport); });
}

void MetricsStore::load()
{
    const QString path = filePath();
    QJsonArray array;
    QString error;
    const auto result = AppDataFolder::readJsonArray(path, kMaxFileBytes, &array, &error);
    if (result == AppDataFolder::ReadResult::missing)
        return;
    if (result == AppDataFolder::ReadResult::tooLarge)
        error = QStringLiteral("larger than %1 MiB, far beyond any metrics").arg(kMaxFileBytes / (1024 * 1024));

    QList<TranscriptionMetric> loaded;
    if (result == AppDataFolder::ReadResult::ok) {
        for (qsizetype i = 0; i < array.size(); ++i) {
            QString recordError = QStringLiteral("not an object");
            const auto metric = array.at(i).isObject() ? TranscriptionMetric::fromJson(array.at(i).toObject(), &recordError)
                                                       : std::nullopt;
            if (!metric) {
                error = QStringLiteral("record %1: %2").arg(i).arg(recordError);
                break;
            }
            loaded.append(*metric);
        }
    }
    if (result != AppDataFolder::ReadResult::ok || loaded.size() != array.size()) {
        // Start empty, but keep the user's file out of the way of the next save.
        const QString aside = CorruptFile::moveAside(path, Scheduler::shared().now());
        if (aside.isEmpty()) {
            m_saveBlocked = true;
            debugLog(QStringLiteral("[METRICS] metrics.json is unreadable (%1) and could not be moved aside; "
                               "it will not be overwritten")
                    .arg(error));
        } else {
            debugLog(QStringLiteral("[METRICS] metrics.json is unreadable (%1); moved aside to %2").arg(error, aside));
        }
        return;
    }

    const QDateTime cutoff = Scheduler::shared().now().addSecs(-kMaxAgeSeconds);
    QList<TranscriptionMetric> kept;
    std::copy_if(loaded.cbegin(), loaded.cend(), std::back_inserter(kept),
                 [&](const TranscriptionMetric& m) { return m.timestamp > cutoff; });
    const qsizetype dropped = loaded.size() - kept.size();
    // The same cap as on append: a planted or old oversized file must not go out whole.
    qsizetype overCap = 0;
    if (kept.size() > maxEntries) {
        overCap = kept.size() - kEntriesAfterCut;
        kept.remove(0, overCap);
    }
    QList<QByteArray> encoded;
    for (const TranscriptionMetric& m : std::as_const(kept))
        encoded.append(encodeOne(m));
    {
        QMutexLocker lock(&m_lock);
        m_entries = kept;
        m_encoded = encoded;
    }
    if (dropped > 0)
        debugLog(QStringLiteral("[METRICS] Pruned ") + QString::number(dropped)
            + QStringLiteral(" entries older than 90 days"));
    if (overCap > 0)
        debugLog(QStringLiteral("[METRICS] Dropped %1 oldest entries over the limit of %2").arg(overCap).arg(maxEntries));
    if (dropped > 0 || overCap > 0)
        save();
}

void MetricsStore::save()
{
    // Snapshot and hand over together: the newest content handed over holds every record.
    QMutexLocker saveLock(&m_saveLock);
    if (m_saveBlocked)
        return;
    QList<QByteArray> snapshot;
    {
        QMutexLocker lock(&m_lock);
        snapshot = m_encoded;
    }
    m_writer.write(joinArray(snapshot));
}

void MetricsStore::append(const TranscriptionMetric& metric)
{
    TranscriptionMetric record = metric;
    // JSON has no NaN or infinity; an unmeasured duration is stored as 0.
    if (!std::isfinite(record.recordingDurationSec))
        record.recordingDurationSec = 0;
    // Records never change, so each is encoded once, outside the lock.
    const QByteArray encoded = encodeOne(record);
    {
        QMutexLocker lock(&m_lock);
        if (m_entries.size() > maxEntries) {
            const qsizetype removed = m_entries.size() - kEntriesAfterCut;
            m_entries.remove(0, removed);
            m_encoded.remove(0, removed);
            m_removedBefore += removed;
            m_flushedUpTo = std::max(m_flushedUpTo, m_removedBefore);
        }
        m_entries.append(record);
        m_encoded.append(encoded);
    }
    save();
}

void MetricsStore::clear()
{
    {
        QMutexLocker lock(&m_lock);
        m_removedBefore += m_entries.size();
        m_flushedUpTo = m_removedBefore;
        m_entries.clear();
        m_encoded.clear();
    }
    save();
}

int MetricsStore::count() const
{
    QMutexLocker lock(&m_lock);
    return static_cast<int>(m_entries.size());
}

QList<TranscriptionMetric> MetricsStore::entries() const
{
    QMutexLocker lock(&m_lock);
    return m_entries;
}

int MetricsStore::lastFlushedIndexLocked() const
{
    return static_cast<int>(std::clamp<qint64>(m_flushedUpTo - m_removedBefore, 0, m_entries.size()));
}

int MetricsStore::lastFlushedIndex() const
{
    QMutexLocker lock(&m_lock);
    return lastFlushedIndexLocked();
}

void MetricsStore::startFlushTimer()
{
    m_flushTimer.cancel();
    flushNow();
    Scheduler& scheduler = Scheduler::shared();
    m_flushTimer = ScopedTimer(&scheduler, scheduler.schedule(kFlushInterval, [this] { flushNow(); }, true));
    debugLog(QStringLiteral("[METRICS] Flush timer started (30s interval)"));
}

void MetricsStore::stopFlushTimer()
{
    m_flushTimer.cancel();
}

void MetricsStore::flushNow()
{
    m_flushQueue.async([this] { flushPending(); });
}

void MetricsStore::waitForFlushQueue()
{
    m_flushQueue.sync([] {});
}

void MetricsStore::flushPending()
{
    std::optional<QString> token;
    QString deviceId;
    {
        QMutexLocker lock(&m_credentialsLock);
        if (m_token)
            token = m_token();
        if (m_deviceId)
            deviceId = m_deviceId();
    }
    if (!token || !m_transport)
        return;

    QList<QByteArray> batch;
    qint64 end = 0;
    {
        QMutexLocker lock(&m_lock);
        const int from = lastFlushedIndexLocked();
        if (from >= m_entries.size())
            return;
        batch = m_encoded.mid(from);
        end = m_removedBefore + m_entries.size();
    }

    const QString base = BuildConfig::proxyBase();
    const QUrl url(base + kIngestPath, QUrl::StrictMode);
    if (base.isEmpty() || !url.isValid() || url.host().isEmpty())
        return;

    const MetricsUploadTransport::Headers headers{
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
        {QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token->toUtf8()},
        {QByteArrayLiteral("X-Device-ID"), deviceId.toUtf8()},
    };
    const qsizetype size = batch.size();
    m_transport->post(url, headers, joinArray(batch), kUploadTimeout,
                      [this, size, end](const MetricsUploadTransport::Reply& reply) { handleReply(size, end, reply); });
}

void MetricsStore::handleReply(qsizetype batchSize, qint64 endPosition, const MetricsUploadTransport::Reply& reply)
{
    const QString n = QString::number(batchSize);
    const QString s = QString::number(reply.statusCode);
    bool givenUp = false;
    if (reply.error) {
        debugLog(QStringLiteral("[METRICS] Flush failed (") + n + QStringLiteral(" metrics), will retry: ")
            + reply.error->errorDescription);
    } else if (reply.statusCode >= 200 && reply.statusCode <= 299) {
        debugLog(QStringLiteral("[METRICS] Flushed ") + n + QStringLiteral(" metrics (HTTP ") + s + QLatin1Char(')'));
        givenUp = true;
    } else if (reply.statusCode == 429 || reply.statusCode < 400 || reply.statusCode > 499) {
        debugLog(QStringLiteral("[METRICS] Flush failed (") + n + QStringLiteral(" metrics, HTTP ") + s
            + QStringLiteral("), will retry"));
    } else {
        debugLog(QStringLiteral("[METRICS] Flush rejected (") + n + QStringLiteral(" metrics, HTTP ") + s
            + QStringLiteral("), skipping"));
        givenUp = true;
    }
    if (givenUp) {
        QMutexLocker lock(&m_lock);
        m_flushedUpTo = std::max(m_flushedUpTo, endPosition);
    }
}

MetricsSummary::Percentiles MetricsStore::percentiles(QList<double> values)
{
    MetricsSummary::Percentiles p;
    const qsizetype n = values.size();
    if (n == 0)
        return p;
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) { return values.at(std::min<qsizetype>(n - 1, static_cast<qsizetype>(q * n))); };
    p.p50 = at(0.5);
    p.p90 = at(0.9);
    p.p99 = at(0.99);
    p.mean = std::accumulate(values.cbegin(), values.cend(), 0.0) / static_cast<double>(n);
    p.count = static_cast<int>(n);
    return p;
}

std::optional<MetricsSummary> MetricsStore::summary() const
{
    QList<TranscriptionMetric> successful;
    {
        QMutexLocker lock(&m_lock);
        std::copy_if(m_entries.cbegin(), m_entries.cend(), std::back_inserter(successful),
                     [](const TranscriptionMetric& m) { return m.success; });
    }
    if (successful.isEmpty())
        return std::nullopt;

    QList<double> size, transcribe, latency, format, upload, wait;
    for (const TranscriptionMetric& m : std::as_const(successful)) {
        size.append(static_cast<double>(m.audioSizeBytes));
        transcribe.append(static_cast<double>(m.transcribeMs));
        if (m.recordingDurationSec > 0)
            latency.append(static_cast<double>(m.transcribeMs) / m.recordingDurationSec);
        if (m.formatMs)
            format.append(static_cast<double>(*m.formatMs));
        upload.append(static_cast<double>(m.uploadMs));
        wait.append(static_cast<double>(m.waitMs));
    }
    MetricsSummary summary;
    summary.recordingSize = percentiles(size);
    summary.transcribe = percentiles(transcribe);
    summary.latencyPerSecond = percentiles(latency);
    if (!format.isEmpty())
        summary.format = percentiles(format);
    summary.upload = percentiles(upload);
    summary.wait = percentiles(wait);
    return summary;
}

void MetricsStore::logSummary() const
{
    const auto s = summary();
    if (!s) {
        debugLog(QStringLiteral("[METRICS] No metrics recorded yet"));
        return;
    }
    debugLog(QStringLiteral("[METRICS] Last ") + QString::number(count()) + QStringLiteral(" transcriptions (successful only):"));
    debugLog(percentileLine(QStringLiteral("  Recording size:   "), s->recordingSize, fmtKB) + QStringLiteral("  avg=")
        + fmtKB(s->recordingSize.mean));
    debugLog(percentileLine(QStringLiteral("  Transcribe:       "), s->transcribe, fmtMs));
    debugLog(percentileLine(QStringLiteral("  Latency/sec:      "), s->latencyPerSecond, fmtMs));
    if (s->format)
        debugLog(percentileLine(QStringLiteral("  Format:           "), *s->format, fmtMs) + QStringLiteral("  (N=")
            + QString::number(s->format->count) + QLatin1Char(')'));
    debugLog(percentileLine(QStringLiteral("  Upload:           "), s->upload, fmtMs));
    debugLog(percentileLine(QStringLiteral("  Wait (TTFB):      "), s->wait, fmtMs));
}
