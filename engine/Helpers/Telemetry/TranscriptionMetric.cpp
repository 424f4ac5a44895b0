#include "Helpers/Telemetry/TranscriptionMetric.h"

#include "Helpers/Base/IsoDate.h"

#include "Helpers/Base/JsonFieldReader.h"

namespace {
void insertOptional(QJsonObject& o, const QString& key, const std::optional<qint64>& value)
{
    if (value)
        o.insert(key, *value);
}

} // namespace

QJsonObject TranscriptionMetric::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("timestamp"), IsoDate::format(timestamp));
    o.insert(QStringLiteral("recordingDurationSec"), recordingDurationSec);
    o.insert(QStringLiteral("audioSizeBytes"), audioSizeBytes);
    if (mode)
        o.insert(QStringLiteral("mode"), *mode);
    if (model)
        o.insert(QStringLiteral("model"), *model);
    o.insert(QStringLiteral("transcribeMs"), transcribeMs);
    o.insert(QStringLiteral("uploadMs"), uploadMs);
    o.insert(QStringLiteral("waitMs"), waitMs);
    o.insert(QStringLiteral("downloadMs"), downloadMs);
    insertOptional(o, QStringLiteral("proxyWorkerMs"), proxyWorkerMs);
    insertOptional(o, QStringLiteral("proxyGroqMs"), proxyGroqMs);
    insertOptional(o, QStringLiteral("formatMs"), formatMs);
    insertOptional(o, QStringLiteral("wordCount"), wordCount);
    o.insert(QStringLiteral("success"), success);
    return o;
}

std::optional<TranscriptionMetric> TranscriptionMetric::fromJson(const QJsonObject& object, QString* error)
{
    JsonFieldReader r(object, error);
    TranscriptionMetric m;
    m.timestamp = r.date("timestamp");
    m.recordingDurationSec = r.number("recordingDurationSec");
    m.audioSizeBytes = r.integer("audioSizeBytes");
    m.mode = r.optionalText("mode");
    m.model = r.optionalText("model");
    m.transcribeMs = r.integer("transcribeMs");
    m.uploadMs = r.integer("uploadMs");
    m.waitMs = r.integer("waitMs");
    m.downloadMs = r.integer("downloadMs");
    m.proxyWorkerMs = r.optionalInteger("proxyWorkerMs");
    m.proxyGroqMs = r.optionalInteger("proxyGroqMs");
    m.formatMs = r.optionalInteger("formatMs");
    m.wordCount = r.optionalInteger("wordCount");
    m.success = r.boolean("success");
    if (!r.ok())
        return std::nullopt;
    return m;
}
