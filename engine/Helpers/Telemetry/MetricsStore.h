#pragma once
// Per-dictation timing records in metrics.json (at most 501, none older than 90
// days at load), a percentile summary for the log, and uploads of the records
// not yet sent to the proxy's ingest endpoint every 30 s on a queue of its own.

#include "Helpers/Base/SerialFileWriter.h"
#include "Helpers/Telemetry/MetricsUploadTransport.h"
#include "Helpers/Telemetry/TranscriptionMetric.h"
#include "platform/Dispatch.h"
#include "platform/Scheduler.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

struct MetricsSummary {
    struct Percentiles {
        double p50 = 0;
        double p90 = 0;
        double p99 = 0;
        double mean = 0;
        int count = 0;
    };
    Percentiles recordingSize;
    Percentiles transcribe;
    Percentiles latencyPerSecond;
    std::optional<Percentiles> format;
    Percentiles upload;
    Percentiles wait;
};

class MetricsStore {
public:
    static constexpr int maxEntries = 500;
    static constexpr int kEntriesAfterCut = 250;
    static constexpr qint64 kMaxAgeSeconds = 7'776'000; // 90 days
    static constexpr std::chrono::milliseconds kFlushInterval{30'000};
    static constexpr std::chrono::milliseconds kUploadTimeout{15'000};
    static inline const QString kIngestPath = QStringLiteral("/api/metrics/ingest");
    // Ten times the most the store writes (501 records): a larger file is set aside unread.
    static constexpr qint64 kMaxFileBytes = 2 * 1024 * 1024;

    using TokenProvider = std::function<std::optional<QString>()>;
    using DeviceIdProvider = std::function<QString()>;

    // The store in the engine's data folder, loaded on first use.
    static MetricsStore& shared();

    // A store over `storageDir` (tests); loads metrics.json from it. `saveFile`
    // replaces the atomic write of metrics.json (tests).
    explicit MetricsStore(const QString& storageDir, SerialFileWriter::Save saveFile = {});
    virtual ~MetricsStore();
    MetricsStore(const MetricsStore&) = delete;
    MetricsStore& operator=(const MetricsStore&) = delete;

    virtual void append(const TranscriptionMetric& metric);
    virtual std::optional<MetricsSummary> summary() const;
    virtual void clear();
    virtual int count() const;
    virtual void stopFlushTimer();
    virtual void startFlushTimer();
    virtual void logSummary() const;

    // The device token (nothing while none is held) and the analytics identifier
    // the uploads present. Without a token provider nothing is uploaded.
    void setCredentials(TokenProvider token, DeviceIdProvider deviceId);
    // Replaces the HTTP stack of the uploads (default: Qt Network).
    void setTransport(std::unique_ptr<MetricsUploadTransport> transport);

    QList<TranscriptionMetric> entries() const;
    // Records before this position in the list count as uploaded.
    int lastFlushedIndex() const;
    // Returns once metrics.json holds every record appended so far.
    void flushToDisk() { m_writer.flush(); }
    // Runs one upload on the flush queue now (the timer's work).
    void flushNow();
    // Returns once the flush queue has run everything queued so far.
    void waitForFlushQueue();

    QString filePath() const { return m_storageDir + QStringLiteral("/metrics.json"); }
    static MetricsSummary::Percentiles percentiles(QList<double> values);

private:
    void load();
    void save();
    void flushPending();
    void handleReply(qsizetype batchSize, qint64 endPosition, const MetricsUploadTransport::Reply& reply);
    int lastFlushedIndexLocked() const;

    const QString m_storageDir;
    mutable QMutex m_lock; // entries and upload positions
    QList<TranscriptionMetric> m_entries;
    QList<QByteArray> m_encoded; // each record's JSON, in step with m_entries
    // Positions count every record ever held, so cuts of the list cannot shift them.
    qint64 m_removedBefore = 0; // absolute position of m_entries.first()
    qint64 m_flushedUpTo = 0;   // absolute position up to which records are uploaded
    QMutex m_saveLock;          // one snapshot-and-hand-over at a time
    bool m_saveBlocked = false; // a damaged file could not be set aside
    SerialFileWriter m_writer; // saves off the caller's thread (the pipeline's)

    QMutex m_credentialsLock;
    TokenProvider m_token;
    DeviceIdProvider m_deviceId;

    ScopedTimer m_flushTimer;
    SerialQueue m_flushQueue{QStringLiteral("com.orvane.metrics.flush")};
    std::unique_ptr<MetricsUploadTransport> m_transport; // used on the flush queue
};
