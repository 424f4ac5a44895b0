#include "Core/SavedRecordingRetry.h"

#include "Helpers/DebugLog.h"

#include <QFile>

#include <algorithm>

double SavedRecordingRetry::timeoutFor(qint64 fileBytes)
{
    return std::clamp(double(fileBytes) / kBytesPerSecond * 0.5, kMinTimeoutSeconds, kMaxTimeoutSeconds);
}

SavedRecordingRetry::Result SavedRecordingRetry::run(TranscriptionService& batch, const QString& path, bool formatting)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{QStringLiteral("The recording could not be read: ") + file.errorString()};
    const QByteArray audio = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return Failure{QStringLiteral("The recording could not be read: ") + file.errorString()};

    debugLog(QStringLiteral("Retrying transcription: %1 bytes").arg(audio.size()));
    const double timeout = timeoutFor(audio.size());
    debugLog(QStringLiteral("Retry upload time-out: %1 s").arg(timeout, 0, 'f', 3));
    const TranscriptionService::TextResult transcript = batch.transcribe(audio, QStringLiteral("wav"), timeout);
    if (!transcript.ok())
        return Failure{transcript.errorDescription()};

    if (!formatting)
        return transcript.text; // as received, spaces and all
    const QString trimmed = transcript.text.trimmed();
    if (trimmed.size() < 20)
        return trimmed;
    const TranscriptionService::TextResult formatted = batch.format(transcript.text, std::nullopt);
    if (!formatted.ok())
        return Failure{formatted.errorDescription()};
    return formatted.text;
}
