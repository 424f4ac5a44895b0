#pragma once
// The on-device speech recogniser as the local transcription service sees it:
// a loaded model that turns 16 kHz mono samples into text segments.

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct SpeechDecodingOptions {
    // A language code ("en", "de", ...); unset lets the engine detect it.
    std::optional<QString> language;
    // Any thread, often: the run made a step (a window encoded, a token
    // decoded). How the caller tells a slow run from a stalled one.
    std::function<void()> progressed;
};

struct SpeechSegment {
    QString text;
};

// Segments on success; `error` carries the engine's own failure text.
struct SpeechTranscription {
    std::vector<SpeechSegment> segments;
    std::optional<QString> error;
    // The language decoded in, detected when none was asked for; empty when nothing was decoded.
    QString language;

    static SpeechTranscription failed(QString error) { return {{}, std::move(error), {}}; }
};

// How long the engine took for a clip of a given length on this machine.
struct SpeechPace {
    double clipSeconds = 0;
    std::chrono::milliseconds took{0};
};

class SpeechEngine {
public:
    // Polled throughout the computation; true means nobody wants the result any more.
    using AbortCheck = std::function<bool()>;

    virtual ~SpeechEngine() = default;
    // Thread-safe: several transcriptions may run at once on one engine.
    virtual SpeechTranscription transcribe(const std::vector<float>& samples, const SpeechDecodingOptions& options,
                                           const AbortCheck& shouldAbort = {}) = 0;
    // The run made while loading, when the engine makes one.
    virtual std::optional<SpeechPace> warmUp() const { return std::nullopt; }
};

// The outcome of creating an engine: the engine, or the reason there is none.
struct SpeechEngineLoad {
    std::shared_ptr<SpeechEngine> engine;
    QString error;
};
