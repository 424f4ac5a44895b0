#include "SpeechModule/WhisperSpeechEngine.h"

#include <ggml-backend.h>
#include <whisper.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {
constexpr size_t kMinimumSamples = 1600; // 0.1 s at 16 kHz

std::atomic<WhisperSpeechEngine::LogSink> g_logSink{nullptr};

// whisper.cpp talks a lot on stderr; keep its errors in our log, drop the rest.
void whisperLog(ggml_log_level level, const char* text, void*)
{
    const WhisperSpeechEngine::LogSink sink = g_logSink.load();
    if (level != GGML_LOG_LEVEL_ERROR || !text || !sink)
        return;
    const QString line = QString::fromUtf8(text).trimmed();
    if (!line.isEmpty())
        sink(QStringLiteral("whisper.cpp: ") + line);
}

void installLogHandler()
{
    static std::once_flag once;
    std::call_once(once, [] { whisper_log_set(whisperLog, nullptr); });
}

std::atomic<int> g_openStates{0};

// The check of the run computing on this thread. whisper.cpp polls its own
// abort callback only between graph computations, so an abandoned run would
// finish a whole encoder pass (many seconds on a busy machine) before it
// stopped; ggml's CPU back end asks after every node, from the thread that
// started the computation. That covers every graph: the encoder, each
// decoded token, each fall-back's first pass, the language detection.
thread_local const SpeechEngine::AbortCheck* t_abortCheck = nullptr;

bool abortRequested(void*)
{
    const SpeechEngine::AbortCheck* check = t_abortCheck;
    return check && *check && (*check)();
}

class AbortScope {
public:
    explicit AbortScope(const SpeechEngine::AbortCheck* check)
        : m_previous(t_abortCheck)
    {
        t_abortCheck = check;
    }
    ~AbortScope() { t_abortCheck = m_previous; }
    AbortScope(const AbortScope&) = delete;
    AbortScope& operator=(const AbortScope&) = delete;

private:
    const SpeechEngine::AbortCheck* m_previous;
};

SpeechTranscription cancelled()
{
    return SpeechTranscription::failed(QStringLiteral("The on-device transcription was cancelled."));
}

// One run's abort check and where the run is. whisper.cpp's own callbacks
// mark the stages inside its run and ask the check there too: before each
// window's encoder (a false answer ends the run) and before each decoded
// token (the token's graph then stops at its first node).
struct RunWatch {
    const SpeechEngine::AbortCheck* abort = nullptr;
    const WhisperSpeechEngine::StageListener* listener = nullptr;
    const std::function<void()>* progressed = nullptr;
    int passes = 0; // decoding passes over the current window; the second and later are fall-backs

    bool aborted() const { return abort && *abort && (*abort)(); }
    void step() const
    {
        if (progressed && *progressed)
            (*progressed)();
    }
    void enter(WhisperSpeechEngine::Stage stage) const
    {
        if (listener && *listener)
            (*listener)(stage);
    }

    void watch(whisper_full_params& params)
    {
        params.encoder_begin_callback = [](whisper_context*, whisper_state*, void* data) {
            auto* run = static_cast<RunWatch*>(data);
            run->passes = 0;
            run->step();
            run->enter(WhisperSpeechEngine::Stage::encoder);
            return !run->aborted();
        };
        params.encoder_begin_callback_user_data = this;
        params.logits_filter_callback = [](whisper_context*, whisper_state*, const whisper_token_data*, int tokens,
                                           float*, void* data) {
            auto* run = static_cast<RunWatch*>(data);
            run->step();
            if (tokens == 0)
                run->enter(run->passes++ == 0 ? WhisperSpeechEngine::Stage::decoder : WhisperSpeechEngine::Stage::fallback);
            run->aborted();
        };
        params.logits_filter_callback_user_data = this;
    }
};

// A second of silence, decoded once while loading: the first dictation finds
// the model's memory touched, and the service learns this machine's pace.
constexpr size_t kWarmUpSamples = 16000;

// The language of the clip, or whisper.cpp's negative error. whisper.cpp's own
// detection encodes a whole 30 s window before it encodes that window again to
// transcribe; an encoder context fitted to the clip costs a fraction of that.
// whisper.cpp sets the context of a state only inside a full run, so a run over
// one 100 ms step, which ends before encoding, sets it and the clip's spectrogram.
// The clip's spectrogram must be in `state` already.
int detectLanguage(whisper_context* context, whisper_state* state, const whisper_full_params& params,
                   const std::vector<float>& samples)
{
    constexpr int kSamplesPerAudioPosition = 320; // 10 ms mel frames, halved by the encoder's stride
    constexpr int kMinimumAudioContext = 64;
    const int fitted = static_cast<int>((samples.size() + kSamplesPerAudioPosition - 1) / kSamplesPerAudioPosition);
    whisper_full_params prime = params;
    prime.language = "en";
    prime.detect_language = false;
    prime.duration_ms = 100;
    prime.audio_ctx = std::min(whisper_n_audio_ctx(context), std::max(kMinimumAudioContext, fitted));
    const int rc = whisper_full_with_state(context, state, prime, nullptr, 0);
    if (rc != 0)
        return rc < 0 ? rc : -rc;
    std::vector<float> probabilities(static_cast<size_t>(whisper_lang_max_id()) + 1, 0.0f);
    return whisper_lang_auto_detect_with_state(context, state, 0, params.n_threads, probabilities.data());
}

} // namespace

// whisper.cpp makes the back ends of every decoding state through this (the
// link wraps it, see Whisper.cmake); each one gets the check above.
extern "C" ggml_backend_t __real_ggml_backend_init_by_type(enum ggml_backend_dev_type type, const char* params);
extern "C" ggml_backend_t __wrap_ggml_backend_init_by_type(enum ggml_backend_dev_type type, const char* params)
{
    ggml_backend_t backend = __real_ggml_backend_init_by_type(type, params);
    ggml_backend_dev_t device = backend ? ggml_backend_get_device(backend) : nullptr;
    ggml_backend_reg_t reg = device ? ggml_backend_dev_backend_reg(device) : nullptr;
    using SetAbort = void (*)(ggml_backend_t, ggml_abort_callback, void*);
    if (const auto setAbort = reg ? reinterpret_cast<SetAbort>(ggml_backend_reg_get_proc_address(reg, "ggml_backend_set_abort_callback"))
                                  : nullptr)
        setAbort(backend, abortRequested, nullptr);
    return backend;
}

// The model's context and the decoding states made from it. States are freed
// before the context they were made from.
class WhisperSpeechEngine::StatePool {
public:
    // States kept between transcriptions; more exist only while runs overlap.
    static constexpr size_t kKept = 1;

    explicit StatePool(whisper_context* context)
        : m_context(context)
    {
    }
    ~StatePool()
    {
        for (whisper_state* state : m_kept)
            destroy(state);
        whisper_free(m_context);
    }
    StatePool(const StatePool&) = delete;
    StatePool& operator=(const StatePool&) = delete;

    whisper_context* context() const { return m_context; }

    // A kept state when one is free, else a new one; null when memory runs out.
    whisper_state* acquire()
    {
        {
            std::lock_guard guard(m_lock);
            if (!m_kept.empty()) {
                whisper_state* state = m_kept.back();
                m_kept.pop_back();
                ++m_busy;
                return state;
            }
        }
        whisper_state* state = create();
        if (state) {
            std::lock_guard guard(m_lock);
            ++m_busy;
        }
        return state;
    }

    // A state whose run ended cleanly is kept if the pool has room; one that
    // was aborted or failed midway is not trusted again.
    void release(whisper_state* state, bool reusable)
    {
        {
            std::lock_guard guard(m_lock);
            --m_busy;
            if (reusable && m_kept.size() < kKept) {
                m_kept.push_back(state);
                return;
            }
        }
        destroy(state);
    }

    // Made ahead, so that the first transcription finds one waiting.
    void prepare()
    {
        if (whisper_state* state = create()) {
            std::lock_guard guard(m_lock);
            m_kept.push_back(state);
        }
    }

    StateCounts counts() const
    {
        std::lock_guard guard(m_lock);
        return {m_busy, static_cast<int>(m_kept.size()), m_created};
    }

private:
    whisper_state* create()
    {
        whisper_state* state = whisper_init_state(m_context);
        if (!state)
            return nullptr;
        ++g_openStates;
        std::lock_guard guard(m_lock);
        ++m_created;
        return state;
    }
    static void destroy(whisper_state* state)
    {
        whisper_free_state(state);
        --g_openStates;
    }

    whisper_context* const m_context;
    mutable std::mutex m_lock;
    std::vector<whisper_state*> m_kept;
    int m_busy = 0;
    int m_created = 0;
};

int WhisperSpeechEngine::openStates() { return g_openStates.load(); }

void WhisperSpeechEngine::setLogSink(LogSink sink) { g_logSink = sink; }

namespace {
std::atomic<int> g_threadOverride{0};
}

void WhisperSpeechEngine::setThreadCount(int threads) { g_threadOverride = std::max(0, threads); }

int WhisperSpeechEngine::threadCount()
{
    if (const int forced = g_threadOverride.load(); forced > 0)
        return forced;
    // With sleeping workers (the engine asks for them as it starts,
    // WorkerWaitPolicy/WorkerWaitPolicy.h) every core up to eight pays:
    // on an idle 8-core machine eight threads took 0.69 of four spinning
    // threads' time, and under a hog of twice the cores they still finished
    // first (bench/OnDeviceTranscriptionLoad_bench.cpp).
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::min(8u, hw));
}

void WhisperSpeechEngine::applyContextSettings(whisper_context_params& params) { params.use_gpu = false; }

void WhisperSpeechEngine::applyDecodingSettings(whisper_full_params& params)
{
    params.strategy = WHISPER_SAMPLING_GREEDY;
    params.n_threads = threadCount();
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.print_special = false;
    params.no_timestamps = true;
    params.no_context = true;
}

SpeechEngineLoad WhisperSpeechEngine::load(const QString& modelPath)
{
    installLogHandler();
    const QString name = QFileInfo(modelPath).fileName();
    if (!QFileInfo(modelPath).isFile())
        return {nullptr, QStringLiteral("The model file %1 is missing.").arg(name)};

    whisper_context_params params = whisper_context_default_params();
    applyContextSettings(params);
    whisper_context* raw = whisper_init_from_file_with_params_no_state(QFile::encodeName(modelPath).constData(), params);
    if (!raw)
        return {nullptr, QStringLiteral("The model file %1 could not be loaded.").arg(name)};
    auto pool = std::make_shared<StatePool>(raw);
    // Part of loading, off the caller's path: a failure here shows again, with
    // its own message, when a transcription asks for a state.
    pool->prepare();
    std::shared_ptr<WhisperSpeechEngine> engine(new WhisperSpeechEngine(std::move(pool)));
    const std::vector<float> silence(kWarmUpSamples, 0.0f);
    const auto start = std::chrono::steady_clock::now();
    if (!engine->transcribe(silence, {QStringLiteral("en"), {}}).error) {
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        engine->m_warmUp = SpeechPace{static_cast<double>(silence.size()) / WHISPER_SAMPLE_RATE, took};
    }
    return {engine, QString()};
}

std::optional<SpeechPace> WhisperSpeechEngine::warmUp() const { return m_warmUp; }

WhisperSpeechEngine::WhisperSpeechEngine(std::shared_ptr<StatePool> pool)
    : m_pool(std::move(pool))
{
}

WhisperSpeechEngine::~WhisperSpeechEngine() = default;

bool WhisperSpeechEngine::isMultilingual() const
{
    return whisper_is_multilingual(m_pool->context()) != 0;
}

WhisperSpeechEngine::StateCounts WhisperSpeechEngine::stateCounts() const { return m_pool->counts(); }

SpeechTranscription WhisperSpeechEngine::transcribe(const std::vector<float>& samples,
                                                    const SpeechDecodingOptions& options,
                                                    const AbortCheck& shouldAbort)
{
    return transcribe(samples, options, shouldAbort, {});
}

SpeechTranscription WhisperSpeechEngine::transcribe(const std::vector<float>& samples,
                                                    const SpeechDecodingOptions& options,
                                                    const AbortCheck& shouldAbort, const StageListener& onStage)
{
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    applyDecodingSettings(params);
    // whisper.cpp would assume "en"; an unset (or empty) language must be asked for as detection.
    // An English-only model has nothing to detect.
    const bool multilingual = whisper_is_multilingual(m_pool->context()) != 0;
    const bool detect = (!options.language || options.language->isEmpty()) && multilingual;
    const QByteArray language = detect                   ? QByteArrayLiteral("auto")
        : options.language && !options.language->isEmpty() ? options.language->toUtf8()
                                                            : QByteArrayLiteral("en");
    if (!detect && whisper_lang_id(language.constData()) < 0)
        return SpeechTranscription::failed(QStringLiteral("The on-device engine does not know the language \"%1\".").arg(*options.language));
    params.language = language.constData();
    params.detect_language = false;

    if (shouldAbort) {
        params.abort_callback = [](void* data) { return (*static_cast<const AbortCheck*>(data))(); };
        params.abort_callback_user_data = const_cast<AbortCheck*>(&shouldAbort);
    }

    // whisper.cpp decodes nothing under 0.1 s and reads out of bounds on empty input.
    if (samples.size() < kMinimumSamples)
        return {};
    const AbortScope abortScope(shouldAbort ? &shouldAbort : nullptr);

    // The run holds the pool, and with it the model, even if the engine goes away meanwhile.
    struct Lease {
        std::shared_ptr<StatePool> pool;
        whisper_state* state;
        bool clean = false;
        ~Lease()
        {
            if (state)
                pool->release(state, clean);
        }
    } lease{m_pool, m_pool->acquire()};
    if (!lease.state)
        return SpeechTranscription::failed(QStringLiteral("The on-device engine could not allocate its working memory."));

    whisper_context* context = lease.pool->context();
    RunWatch run{shouldAbort ? &shouldAbort : nullptr, &onStage, &options.progressed};
    run.watch(params);

    // Computed here rather than inside whisper.cpp's run, so that it is made
    // once (the language detection uses it too) and the abort is asked on
    // either side of it: it cannot be stopped midway.
    run.enter(Stage::spectrogram);
    if (run.aborted())
        return cancelled();
    if (whisper_pcm_to_mel_with_state(context, lease.state, samples.data(), static_cast<int>(samples.size()),
                                      params.n_threads) != 0)
        return SpeechTranscription::failed(QStringLiteral("The on-device engine could not read the audio."));
    if (run.aborted())
        return cancelled();

    QByteArray detected;
    if (detect) {
        run.enter(Stage::language);
        const int id = detectLanguage(context, lease.state, params, samples);
        if (id < 0 && shouldAbort && shouldAbort())
            return cancelled();
        if (id < 0)
            return SpeechTranscription::failed(QStringLiteral("The on-device engine could not detect the language (code %1).").arg(id));
        detected = whisper_lang_str(id);
        params.language = detected.constData();
    }

    // On the spectrogram already in the state.
    const int rc = whisper_full_with_state(context, lease.state, params, nullptr, 0);
    if (shouldAbort && shouldAbort())
        return cancelled();
    if (rc != 0)
        return SpeechTranscription::failed(QStringLiteral("The on-device transcription failed (code %1).").arg(rc));

    SpeechTranscription result;
    result.language = QString::fromLatin1(params.language);
    const int count = whisper_full_n_segments_from_state(lease.state);
    for (int i = 0; i < count; ++i) {
        const char* text = whisper_full_get_segment_text_from_state(lease.state, i);
        result.segments.push_back({QString::fromUtf8(text ? text : "")});
    }
    lease.clean = true;
    return result;
}
