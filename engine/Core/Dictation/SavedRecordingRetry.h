#pragma once
// The work of the user's retry of a saved recording, off the main thread: the
// WAV file goes the way a new dictation would go now. On the cloud route it
// goes through the batch upload once more (no stream) and is formatted when
// formatting is on; a failed upload is handed to the on-device model when the
// local fall-back is on. On the on-device route the model transcribes it and
// its text is kept as it returned it. Unlike a dictation, a failed formatting
// fails the retry.

#include "Core/OnDevice/OnDeviceError.h"
#include "Core/Upload/TranscriptionService.h"

#include <QString>
#include <functional>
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

    // The settings at the start, as a dictation would read them.
    struct Route {
        bool onDevice = false;      // the on-device model instead of the cloud
        bool localFallback = false; // the on-device model after a failed upload
        bool formatting = false;
    };
    // Blocks until the on-device model answered for the WAV at the path; none once the retry was ended.
    using OnDevice = std::function<std::optional<OnDeviceOutcome>(const QString& wavPath)>;

    struct Failure {
        QString description; // the error's text form, classified by its words
        bool onDeviceAsked = false; // the model was asked: a model still on its way says so
    };
    using Result = std::variant<QString, Failure>;

    // Blocks: read, then transcribe on the route (and format on the cloud's).
    static Result run(TranscriptionService& batch, const QString& path, const Route& route, const OnDevice& onDevice);

private:
    static Result viaOnDevice(const QByteArray& audio, const OnDevice& onDevice);
};
