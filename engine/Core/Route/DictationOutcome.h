#pragma once
// How a dictation ended, as its pipeline hands it to the controller to apply
// on the main thread: the text to paste, no speech, a failure kept for a
// retry, or the launcher's test result.

#include "Core/Common/TranscriptionFailure.h"
#include "Core/Recording/RecordingError.h"

#include <QString>
#include <optional>
#include <variant>

struct DictationOutcome {
    // The text to paste and keep in the history.
    struct Delivered {
        QString text;
        bool formatted = false;
        std::optional<double> durationSeconds;
        // Set when the on-device model stepped in after the cloud failed: the cloud's failure.
        std::optional<QString> fallbackReason;
    };
    // Nothing was said, or only a phrase the model makes up from silence.
    struct NoSpeech {};
    // The transcription failed for good; the entry keeps the recording for a retry.
    struct Failed {
        TranscriptionClientError error;
        TranscriptionFailureReason reason;
        // Shown instead of the reason's own message when set (a model still on its way).
        QString message;
    };
    // The launcher's test dictation: its answer, never pasted or kept.
    struct TestResult {
        QString text;
        std::optional<QString> raw;
        // A late answer after the launcher was already told: it ends no state and
        // is dropped when the launcher armed a new test since `arming`.
        bool late = false;
        quint64 arming = 0;
    };

    std::variant<Delivered, NoSpeech, Failed, TestResult> result;
    // Logged when the outcome is applied, so a dropped one leaves no trace.
    QString logLine;
};
