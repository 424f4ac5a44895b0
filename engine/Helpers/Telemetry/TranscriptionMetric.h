#pragma once
// One dictation's timing record as stored in metrics.json and uploaded.

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

struct TranscriptionMetric {
    QDateTime timestamp;
    double recordingDurationSec = 0;
    qint64 audioSizeBytes = 0;
    std::optional<QString> mode;
    std::optional<QString> model;
    qint64 transcribeMs = 0;
    qint64 uploadMs = 0;
    qint64 waitMs = 0;
    qint64 downloadMs = 0;
    std::optional<qint64> proxyWorkerMs;
    std::optional<qint64> proxyGroqMs;
    std::optional<qint64> formatMs;
    std::optional<qint64> wordCount;
    bool success = false;

    // Absent optional values are left out, never written as null.
    QJsonObject toJson() const;
    // Every non-optional key is required; whole numbers must be whole.
    static std::optional<TranscriptionMetric> fromJson(const QJsonObject& object, QString* error = nullptr);

    bool operator==(const TranscriptionMetric&) const = default;
};
