#include "Core/Dictation/SavedRecordingRetry.h"

#include "Helpers/Base/DebugLog.h"
#include "Helpers/History/RecordingFormat.h"
#include "Helpers/History/TemporaryRecordingCopy.h"
#include "Helpers/History/WAVWriter.h"
#include "Shared/SafeFile.h"

#include <algorithm>

double SavedRecordingRetry::timeoutFor(qint64 fileBytes)
{
    return std::clamp(double(fileBytes) / kBytesPerSecond * 0.5, kMinTimeoutSeconds, kMaxTimeoutSeconds);
}

SavedRecordingRetry::Result SavedRecordingRetry::run(TranscriptionService& upload, const QString& path,
                                                     const Route& route, const OnDevice& onDevice)
{
    // The file may have been swapped since it was found: only a regular file, never through a link.
    if (SafeFile::kindOf(path, SafeFile::Links::refuse) != SafeFile::Kind::regular)
        return Failure{QStringLiteral("Recording file not found")};
    QString error;
    // No recording of this engine is longer: a larger file is not read at all.
    const std::optional<QByteArray> read =
        SafeFile::read(path, SafeFile::Links::refuse, WAVWriter::kHeaderSize + RecordingFormat::kMaxDataBytes, &error);
    if (!read)
        return Failure{QStringLiteral("The recording could not be read: ") + error};
    const QByteArray& audio = *read;

    debugLog(QStringLiteral("Retrying transcription: %1 bytes").arg(audio.size()));
    if (route.onDevice) {
        debugLog(QStringLiteral("Retry uses local transcription mode"));
        return viaOnDevice(audio, onDevice);
    }
    const double timeout = timeoutFor(audio.size());
    debugLog(QStringLiteral("Retry upload time-out: %1 s").arg(timeout, 0, 'f', 3));
    const TranscriptionService::TextResult transcript = upload.transcribe(audio, QStringLiteral("wav"), timeout);
    if (!transcript.ok()) {
        const QString description = transcript.errorDescription();
        if (!route.localFallback)
            return Failure{description};
        // As a dictation's: the on-device model's text stands in, unformatted.
        debugLog(QStringLiteral("Retry upload failed — falling back to local model..."));
        Result local = viaOnDevice(audio, onDevice);
        if (const auto* failure = std::get_if<Failure>(&local)) {
            debugLog(QStringLiteral("Retry local fallback also failed: ") + failure->description);
            return Failure{description, true};
        }
        return local;
    }

    if (!route.formatting)
        return transcript.text; // as received, spaces and all
    const QString trimmed = transcript.text.trimmed();
    if (trimmed.size() < 20)
        return trimmed;
    const TranscriptionService::TextResult formatted = upload.format(transcript.text, std::nullopt);
    if (!formatted.ok())
        return Failure{formatted.errorDescription()};
    return formatted.text;
}

SavedRecordingRetry::Result SavedRecordingRetry::viaOnDevice(const QByteArray& audio, const OnDevice& onDevice)
{
    // The model reads a copy of the bytes checked above, never the recordings folder's file again.
    const TemporaryRecordingCopy copy(audio);
    const std::optional<OnDeviceTranscriptionOutcome> outcome = onDevice(copy.path());
    if (!outcome)
        return Failure{NetworkError::cancelled().errorDescription, true};
    if (!outcome->succeeded())
        return Failure{outcome->errorDescription(), true};
    return outcome->text;
}
