#pragma once
// The work of the user's retry of a saved recording, off the main thread: the
// WAV file goes through the batch upload once more (only the upload: no stream,
// no on-device model) and is formatted when formatting is on. Unlike a
// dictation, a failed formatting fails the retry.

#include "Core/TranscriptionService.h"

#include <QString>
#include <optional>
#include <variant>

class SavedRecordingRetry {
public:
    static constexpr double kMinTimeoutSeconds = 8.0;
    static constexpr double kMaxTimeoutSeconds = 30.0;
    // 16 kHz mono 16-bit PCM.
    static constexpr double kBytesPerSecond = 32'000.0;

    // Half the recording's length (its header counts), kept within 8 to 30 s.
    static double timeoutFor(qint64 fileBytes);

    struct Failure {
        QString description; // the error's text form, classified by its words
    };
    using Result = std::variant<QString, Failure>;

    // Blocks: read, upload, format. `formatting` is the setting at the start.
    static Result run(TranscriptionService& batch, const QString& path, bool formatting);
};
