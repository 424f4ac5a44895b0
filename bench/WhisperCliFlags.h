#pragma once
// The on-device engine's decoding settings as whisper-cli flags, for the
// benchmarks that compare the two. Header-only: every *_bench.cpp is a program
// of its own.

#include "SpeechModule/WhisperSpeechEngine.h"

#include <QString>
#include <QStringList>
#include <whisper.h>

namespace {

QString number(float value) { return QString::number(static_cast<double>(value), 'g', 6); }

// The adapter's settings as whisper-cli flags; an error names a setting the
// program cannot be given, so the comparison never runs on unequal terms.
QStringList cliDecodingFlags(QString* error, const QString& language = QStringLiteral("en"))
{
    whisper_context_params context = whisper_context_default_params();
    WhisperSpeechEngine::applyContextSettings(context);
    whisper_full_params ours = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    WhisperSpeechEngine::applyDecodingSettings(ours);
    const whisper_full_params plain = whisper_full_default_params(ours.strategy);

    QStringList flags{QStringLiteral("-t"), QString::number(ours.n_threads), QStringLiteral("-l"), language};
    if (ours.strategy == WHISPER_SAMPLING_GREEDY)
        flags << QStringLiteral("-bs") << QStringLiteral("1") << QStringLiteral("-bo") << QString::number(ours.greedy.best_of);
    else
        flags << QStringLiteral("-bs") << QString::number(ours.beam_search.beam_size);
    flags << QStringLiteral("-tp") << number(ours.temperature) << QStringLiteral("-tpi") << number(ours.temperature_inc)
          << QStringLiteral("-et") << number(ours.entropy_thold) << QStringLiteral("-lpt") << number(ours.logprob_thold)
          << QStringLiteral("-nth") << number(ours.no_speech_thold);
    if (ours.no_timestamps)
        flags << QStringLiteral("-nt");
    flags << (context.flash_attn ? QStringLiteral("-fa") : QStringLiteral("-nfa"));
    if (!context.use_gpu)
        flags << QStringLiteral("-ng");
    // Settings the program has no flag for must be left at whisper.cpp's defaults.
    const bool fixed = ours.no_context == plain.no_context && ours.suppress_blank == plain.suppress_blank
        && ours.single_segment == plain.single_segment && ours.max_tokens == plain.max_tokens
        && ours.audio_ctx == plain.audio_ctx && ours.token_timestamps == plain.token_timestamps
        && ours.translate == plain.translate && !ours.detect_language && !ours.initial_prompt;
    if (!fixed)
        *error = QStringLiteral("the adapter changes a setting whisper-cli has no flag for");
    return flags;
}

} // namespace
