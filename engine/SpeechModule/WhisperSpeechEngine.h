#pragma once
// SpeechEngine over whisper.cpp. Every transcription decodes in a state of its
// own, taken from a small pool: building a state costs a large share of a short
// dictation, so one is made with the model and reused; a second exists only
// while two transcriptions overlap. The model and its states stay alive until
// the engine and every running transcription have let go of them, so a run that
// outlives the service's hold on the engine (deadline, idle unload) stays safe.
// Built into the on-device engine's module (see SpeechEngineModule.h), so the
// engine maps whisper.cpp and its thread runtime only once it is first used.

#include "Core/OnDevice/SpeechEngine.h"

#include <functional>
#include <memory>

struct whisper_context_params;
struct whisper_full_params;

class WhisperSpeechEngine : public SpeechEngine {
public:
    // Loads a ggml model file; the error names the file when it cannot be used.
    static SpeechEngineLoad load(const QString& modelPath);

    SpeechTranscription transcribe(const std::vector<float>& samples, const SpeechDecodingOptions& options,
                                   const AbortCheck& shouldAbort = {}) override;

    // The parts of a transcription that can run long; each asks the abort
    // check as it begins and while it runs (the spectrogram before and after).
    enum class Stage { spectrogram, language, encoder, decoder, fallback };
    using StageListener = std::function<void(Stage)>;
    // As above, telling `onStage` (on the computing thread) as each stage
    // begins: a fall-back is a decoding pass again, at a higher temperature.
    SpeechTranscription transcribe(const std::vector<float>& samples, const SpeechDecodingOptions& options,
                                   const AbortCheck& shouldAbort, const StageListener& onStage);
    // A second of silence decoded while loading; none when that run failed.
    std::optional<SpeechPace> warmUp() const override;

    bool isMultilingual() const;

    // Worker threads per transcription; a positive override replaces the default.
    static int threadCount();
    static void setThreadCount(int threads);
    // What every load and transcription sets over whisper.cpp's defaults (the
    // language aside); the benchmark gives whisper-cli the same.
    static void applyContextSettings(whisper_context_params& params);
    static void applyDecodingSettings(whisper_full_params& params);

    struct StateCounts {
        int busy = 0;    // held by running transcriptions
        int kept = 0;    // waiting for the next one
        int created = 0; // ever made by this engine
    };
    StateCounts stateCounts() const;
    // Decoding states alive in the process, over all engines.
    static int openStates();

    // Where whisper.cpp's errors go (none until set): the module lives apart
    // from the program's log and gets it handed in.
    using LogSink = void (*)(const QString& line);
    static void setLogSink(LogSink sink);

    ~WhisperSpeechEngine() override;

private:
    class StatePool;
    explicit WhisperSpeechEngine(std::shared_ptr<StatePool> pool);
    std::shared_ptr<StatePool> m_pool;
    std::optional<SpeechPace> m_warmUp;
};
