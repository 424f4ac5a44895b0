#pragma once
// The dictation controller's own failures, and what its delegate receives.

#include "Core/Common/TranscriptionFailure.h"
#include "Core/Recording/AudioRecorder.h"

#include <QString>
#include <variant>

enum class RecordingError { notConfigured, noMicrophonePermission, audioReadFailed, transcriptionFailed };

inline QString errorDescription(RecordingError error)
{
    switch (error) {
    case RecordingError::notConfigured: return QStringLiteral("Please configure your API key in Settings");
    case RecordingError::noMicrophonePermission: return QStringLiteral("Microphone permission is required");
    case RecordingError::audioReadFailed: return QStringLiteral("Failed to read recorded audio");
    case RecordingError::transcriptionFailed: return QStringLiteral("Transcription failed");
    }
    return QString();
}

// A failure handed to the controller's delegate: its own, the recorder's or a
// transcription client's, unchanged.
using RecordingFailure = std::variant<RecordingError, AudioRecorderError, TranscriptionClientError>;

inline QString errorDescription(const RecordingFailure& failure)
{
    if (const auto* own = std::get_if<RecordingError>(&failure))
        return errorDescription(*own);
    if (const auto* client = std::get_if<TranscriptionClientError>(&failure))
        return client->errorDescription;
    return std::get<AudioRecorderError>(failure).errorDescription();
}
