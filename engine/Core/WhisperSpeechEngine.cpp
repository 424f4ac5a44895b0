#include "Core/WhisperSpeechEngine.h"

#include "Helpers/DebugLog.h"

#include <whisper.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <mutex>
#include <thread>

namespace {
constexpr size_t kMinimumSamples = 1600; // 0.1 s at 16 kHz

// whisper.cpp talks a lot on stderr; keep its errors in our log, drop the rest.
void whisperLog(ggml_log_level level, const char* text, void*)
{
    if (level != GGML_LOG_LEVEL_ERROR || !text)
        return;
    const QString line = QString::fromUtf8(text).trimmed();
    if (!line.isEmpty())
        debugLog(QStringLiteral("whisper.cpp: ") + line);
}

void installLogHandler()
{
    static std::once_flag once;
    std::call_once(once, [] { whisper_log_set(whisperLog, nullptr); });
}

} // namespace

int WhisperSpeechEngine::threadCount()
{
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::min(4u, hw));
}

SpeechEngineLoad WhisperSpeechEngine::load(const QString& modelPath)
{
    installLogHandler();
    const QString name = QFileInfo(modelPath).fileName();
    if (!QFileInfo(modelPath).isFile())
        return {nullptr, QStringLiteral("The model file %1 is missing.").arg(name)};

    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    whisper_context* raw = whisper_init_from_file_with_params_no_state(QFile::encodeName(modelPath).constData(), params);
    if (!raw)
        return {nullptr, QStringLiteral("The model file %1 could not be loaded.").arg(name)};
    std::shared_ptr<whisper_context> context(raw, whisper_free);
    return {std::shared_ptr<WhisperSpeechEngine>(new WhisperSpeechEngine(std::move(context))), QString()};
}

WhisperSpeechEngine::WhisperSpeechEngine(std::shared_ptr<whisper_context> context)
    : m_context(std::move(context))
{
}

bool WhisperSpeechEngine::isMultilingual() const
{
    return whisper_is_multilingual(m_context.get()) != 0;
}

SpeechTranscription WhisperSpeechEngine::transcribe(const std::vector<float>& samples,
                                                    const SpeechDecodingOptions& options,
                                                    const AbortCheck& shouldAbort)
{
    // The run keeps the context alive even if the engine object goes away meanwhile.
    const std::shared_ptr<whisper_context> context = m_context;
    std::unique_ptr<whisper_state, decltype(&whisper_free_state)> state(whisper_init_state(context.get()),
                                                                         whisper_free_state);
    if (!state)
        return {{}, QStringLiteral("The on-device engine could not allocate its working memory.")};

    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = threadCount();
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.print_special = false;
    params.no_timestamps = true;
    params.no_context = true;
    // whisper.cpp would assume "en"; an unset (or empty) language must be asked for as detection.
    const bool detect = !options.language || options.language->isEmpty();
    const QByteArray language = detect ? QByteArrayLiteral("auto") : options.language->toUtf8();
    if (!detect && whisper_lang_id(language.constData()) < 0)
        return {{}, QStringLiteral("The on-device engine does not know the language \"%1\".").arg(*options.language)};
    params.language = language.constData();
    params.detect_language = false;

    if (shouldAbort) {
        params.abort_callback = [](void* data) { return (*static_cast<const AbortCheck*>(data))(); };
        params.abort_callback_user_data = const_cast<AbortCheck*>(&shouldAbort);
    }

    // whisper.cpp decodes nothing under 0.1 s and reads out of bounds on empty input.
    if (samples.size() < kMinimumSamples)
        return {};

    const int rc = whisper_full_with_state(context.get(), state.get(), params, samples.data(),
                                           static_cast<int>(samples.size()));
    if (shouldAbort && shouldAbort())
        return {{}, QStringLiteral("The on-device transcription was cancelled.")};
    if (rc != 0)
        return {{}, QStringLiteral("The on-device transcription failed (code %1).").arg(rc)};

    SpeechTranscription result;
    const int count = whisper_full_n_segments_from_state(state.get());
    for (int i = 0; i < count; ++i) {
        const char* text = whisper_full_get_segment_text_from_state(state.get(), i);
        result.segments.push_back({QString::fromUtf8(text ? text : "")});
    }
    return result;
}
