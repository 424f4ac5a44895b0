#pragma once
// The fixed rules of a dictation after its recording: which route transcribes
// it, when a recording counts as silence, how a transcript is trimmed and when
// it is a phrase the speech model makes up from near-silence, when it is long
// enough to format, and how long the stream's upload fall-back may wait. Pure,
// so the rules are table-tested apart from the clients.

#include "Helpers/Settings/AppSettings.h"

#include <QSet>
#include <QString>
#include <optional>

namespace TranscriptionRules {

enum class ResolvedTranscriptionMode { cloud, local };

struct RouteInputs {
    bool devMode = false;
    TranscriptionMode transcriptionMode = TranscriptionMode::cloud;
    bool cloudUnreachable = false;
    bool localFallbackEnabled = false;
};

struct RouteChoice {
    ResolvedTranscriptionMode mode = ResolvedTranscriptionMode::cloud;
    // Chosen because the start-up probe found the proxy unreachable (logged by the caller).
    bool becauseCloudUnreachable = false;
};

RouteChoice resolveTranscriptionMode(const RouteInputs& inputs);
// Whether a dictation with these settings can reach the on-device model: its
// own route (developer mode and local) or the fall-back a failed or unreachable
// proxy takes. The reachability is left out: it can change while the engine runs.
bool mayUseOnDeviceModel(const RouteInputs& inputs);
QString rawValue(ResolvedTranscriptionMode mode);

// A recording whose peak level stayed below this held no speech.
inline constexpr float kSilencePeakLevel = 0.01f;
// Below this peak level a made-up phrase counts as no speech.
inline constexpr float kHallucinationPeakLevel = 0.15f;
// Shorter trimmed transcripts are not sent to the formatting call.
inline constexpr int kMinimumFormattingLength = 20;
inline constexpr double kFallbackMinimumTimeout = 8.0;
inline constexpr double kFallbackMaximumTimeout = 30.0;

// A level that is not a number is not below the threshold.
bool isTooQuiet(float peakLevel);

// The eleven lower-case phrases.
const QSet<QString>& hallucinations();
// White space and line breaks removed at both ends.
QString trimmed(const QString& text);
// Without C0/C1 control characters (tab and newline stay) and lone surrogates:
// an escape sequence pasted into a terminal would end its bracketed paste and
// run the rest as typed commands.
QString withoutControlCharacters(const QString& text);
// The whole trimmed, lower-cased transcript is one of the phrases and the level is low.
bool isHallucination(const QString& trimmedTranscript, float peakLevel);
bool isLongEnoughToFormat(const QString& trimmedTranscript);

// Characters as a reader counts them (grapheme clusters).
int characterCount(const QString& text);
// Pieces between U+0020 spaces, empty pieces not counted.
int wordCount(const QString& text);

// Half the recording's length, within 8 and 30 s; 8 s when the length is unknown.
double fallbackTimeout(std::optional<double> recordingSeconds);

// What the user is told about a recording that was too quiet.
struct SilenceNotice {
    bool warning = false; // a warning instead of an error
    QString text;
    bool setsMicrophoneError = false;
};
SilenceNotice silenceNotice(qint64 audioBytes, std::optional<double> recordingSeconds,
                            const std::optional<QString>& deviceName, const std::optional<QString>& alternativeMic);
// After a no-speech result: the other microphone to try, else plain "No speech detected".
SilenceNotice noSpeechNotice(const std::optional<QString>& alternativeMic);
// The launcher's result text for a silent test recording, naming the other
// microphone to try when there is one.
QString silentTestResult(qint64 audioBytes, std::optional<double> recordingSeconds,
                         const std::optional<QString>& deviceName,
                         const std::optional<QString>& alternativeMic = std::nullopt);

} // namespace TranscriptionRules
