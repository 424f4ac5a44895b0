// On-device transcription:
//  - BM_AdapterVsWhisperCli: our whisper.cpp adapter against whisper.cpp's own
//    command-line program on the same model file and WAV, run in pairs (the
//    order alternating), the program given the adapter's own decoding settings
//    and thread count. Goal: median of the per-pair ratios at most 1.05.
//  - BM_AutoLanguage: language "auto" against "en" on the adapter (goal: at
//    most 1.15x) and on whisper-cli (-l auto against -l en), which anchors it.
//  - BM_StateCreation: building one decoding state, which every transcription
//    paid before the engine kept one with its model: the per-dictation saving.
//  - BM_AdapterTranscribe: a loaded model's transcription (what a dictation waits for).
//  - BM_MemoryLoadAndUnload: process memory after a load and after the unload
//    (the unload must give the memory back).
//
//   LocalTranscription_bench [--model=PATH] [--wav=PATH] [--whisper-cli=PATH] [--pairs=N] [benchmark flags]
//
// Without --model / --wav a generated tiny multilingual model and a 1.7 s tone are used. For
// a real-shape model with random blocks (no download):
//   build/tests/tiny_whisper_model small.bin --shape=small --multilingual --words=8
// (more words repeat the sentence, and the repetition sets off the decoder's
// temperature fall-back, which is then what gets timed).
// `ninja whisper-cli` builds the program (it is not part of the default build).

#include "Core/WavSamples.h"
#include "Core/WhisperSpeechEngine.h"
#include "support/BenchSupport.h"
#include "support/TestAudio.h"
#include "support/TinyWhisperModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <whisper.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#ifndef ORVANE_WHISPER_CLI_DEFAULT
#define ORVANE_WHISPER_CLI_DEFAULT ""
#endif

namespace {

constexpr double kGoalRatio = 1.05;
constexpr double kAutoGoalRatio = 1.15;
const QString kLanguage = QStringLiteral("en");

struct Inputs {
    QString model;
    QString wav;
    QString cli = QStringLiteral(ORVANE_WHISPER_CLI_DEFAULT);
    int pairs = 10;
    QTemporaryDir scratch;
};

Inputs& inputs()
{
    static Inputs in;
    return in;
}

using BenchSupport::median;

double rssMegabytes() { return BenchSupport::residentMb(QCoreApplication::applicationPid()); }

template <typename Work>
double elapsedMs(Work&& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

QString number(float value) { return QString::number(static_cast<double>(value), 'g', 6); }

// The adapter's settings as whisper-cli flags; an error names a setting the
// program cannot be given, so the comparison never runs on unequal terms.
QStringList cliDecodingFlags(QString* error, const QString& language = kLanguage)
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

// What one whisper-cli run does, in-process: load, read the WAV, transcribe, free.
QString joined(const SpeechTranscription& result)
{
    QString text;
    for (const SpeechSegment& s : result.segments)
        text += s.text;
    return text;
}

qint64 adapterRunNs(QString* text)
{
    QElapsedTimer timer;
    timer.start();
    SpeechEngineLoad load = WhisperSpeechEngine::load(inputs().model);
    const WavSamples audio = WavSamples::read(inputs().wav);
    if (!load.engine || audio.error)
        return -1;
    const SpeechTranscription result = load.engine->transcribe(audio.samples, {kLanguage});
    load.engine.reset();
    if (text)
        *text = joined(result);
    return timer.nsecsElapsed();
}

qint64 cliRunNs(const QStringList& flags, QString* text)
{
    QProcess cli;
    QElapsedTimer timer;
    timer.start();
    cli.start(inputs().cli, QStringList{QStringLiteral("-m"), inputs().model, QStringLiteral("-f"), inputs().wav,
                                        QStringLiteral("-np")}
                                + flags);
    if (!cli.waitForFinished(-1) || cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0)
        return -1;
    const qint64 ns = timer.nsecsElapsed();
    if (text)
        *text = QString::fromUtf8(cli.readAllStandardOutput());
    return ns;
}

void BM_AdapterVsWhisperCli(benchmark::State& state)
{
    if (inputs().cli.isEmpty() || !QFileInfo(inputs().cli).isExecutable()) {
        state.SkipWithError("whisper-cli not found: run `ninja -C build whisper-cli` or pass --whisper-cli=PATH");
        return;
    }
    QString flagError;
    const QStringList flags = cliDecodingFlags(&flagError);
    if (!flagError.isEmpty()) {
        state.SkipWithError(flagError.toStdString().c_str());
        return;
    }
    QString ours, theirs;
    adapterRunNs(&ours); // warm the file cache for both
    cliRunNs(flags, &theirs);
    if (ours.trimmed() != theirs.trimmed()) {
        state.SkipWithError(("transcripts differ: \"" + ours.trimmed() + "\" vs \"" + theirs.trimmed() + "\"")
                                .toStdString()
                                .c_str());
        return;
    }
    std::vector<double> ratios, adapterMs, cliMs;
    bool adapterFirst = true;
    for (auto _ : state) {
        qint64 a = -1, c = -1;
        // Alternating the order keeps whatever the first run of a pair pays off one side.
        if (adapterFirst) {
            a = adapterRunNs(nullptr);
            c = cliRunNs(flags, nullptr);
        } else {
            c = cliRunNs(flags, nullptr);
            a = adapterRunNs(nullptr);
        }
        adapterFirst = !adapterFirst;
        if (a < 0 || c < 0) {
            state.SkipWithError("a run failed");
            return;
        }
        ratios.push_back(static_cast<double>(a) / static_cast<double>(c));
        adapterMs.push_back(static_cast<double>(a) / 1e6);
        cliMs.push_back(static_cast<double>(c) / 1e6);
        state.SetIterationTime(static_cast<double>(a) / 1e9);
    }
    const double ratio = median(ratios);
    state.counters["ratio_median"] = ratio;
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["adapter_median_ms"] = median(adapterMs);
    state.counters["whisper_cli_median_ms"] = median(cliMs);
    state.counters["goal_ratio"] = kGoalRatio;
    state.counters["threads"] = WhisperSpeechEngine::threadCount();
    state.SetLabel(ratio <= kGoalRatio ? "within goal" : "OVER GOAL");
}

// The model loaded and the WAV read; false, the benchmark skipped, when either is unusable.
bool loadInputs(benchmark::State& state, SpeechEngineLoad& load, WavSamples& audio)
{
    load = WhisperSpeechEngine::load(inputs().model);
    audio = WavSamples::read(inputs().wav);
    if (load.engine && !audio.error)
        return true;
    state.SkipWithError("model or WAV unusable");
    return false;
}

// Language "auto" against a known one ("en"): the adapter warm, as a dictation
// finds it, and whisper-cli as a process, the four runs of a round in turn (the
// order reversed every other round). Goal: the adapter's auto/known median at
// most kAutoGoalRatio; whisper-cli's own ratio is the anchor.
void BM_AutoLanguage(benchmark::State& state)
{
    SpeechEngineLoad load;
    WavSamples audio;
    if (!loadInputs(state, load, audio))
        return;
    if (!static_cast<WhisperSpeechEngine*>(load.engine.get())->isMultilingual()) {
        state.SkipWithError("an English-only model has no language to detect: give a multilingual one");
        return;
    }
    const bool withCli = !inputs().cli.isEmpty() && QFileInfo(inputs().cli).isExecutable();
    QString flagError;
    const QStringList cliAuto = cliDecodingFlags(&flagError, QStringLiteral("auto"));
    const QStringList cliKnown = cliDecodingFlags(&flagError, kLanguage);
    SpeechTranscription detected = load.engine->transcribe(audio.samples, {});
    const SpeechTranscription known = load.engine->transcribe(audio.samples, {kLanguage});
    if (detected.error || known.error || (detected.language == kLanguage && joined(detected) != joined(known))) {
        state.SkipWithError("the auto run failed or changed the transcript");
        return;
    }
    using Run = std::function<qint64()>;
    const std::vector<Run> runs{
        [&] { return qint64(elapsedMs([&] { benchmark::DoNotOptimize(load.engine->transcribe(audio.samples, {})); }) * 1e6); },
        [&] { return qint64(elapsedMs([&] { benchmark::DoNotOptimize(load.engine->transcribe(audio.samples, {kLanguage})); }) * 1e6); },
        [&] { return withCli ? cliRunNs(cliAuto, nullptr) : 0; },
        [&] { return withCli ? cliRunNs(cliKnown, nullptr) : 0; },
    };
    std::vector<std::vector<double>> ms(runs.size());
    std::vector<double> engineRatios, cliRatios;
    bool forward = true;
    for (auto _ : state) {
        std::vector<qint64> ns(runs.size());
        for (size_t i = 0; i < runs.size(); ++i) {
            const size_t k = forward ? i : runs.size() - 1 - i;
            ns[k] = runs[k]();
        }
        forward = !forward;
        if (std::any_of(ns.begin(), ns.end(), [](qint64 v) { return v < 0; })) {
            state.SkipWithError("a run failed");
            return;
        }
        for (size_t i = 0; i < runs.size(); ++i)
            ms[i].push_back(static_cast<double>(ns[i]) / 1e6);
        engineRatios.push_back(static_cast<double>(ns[0]) / static_cast<double>(ns[1]));
        if (withCli)
            cliRatios.push_back(static_cast<double>(ns[2]) / static_cast<double>(ns[3]));
        state.SetIterationTime(static_cast<double>(ns[0]) / 1e9);
    }
    const double ratio = median(engineRatios);
    state.counters["auto_over_known_median"] = ratio;
    state.counters["auto_median_ms"] = median(ms[0]);
    state.counters["known_median_ms"] = median(ms[1]);
    if (withCli) {
        state.counters["cli_auto_over_known_median"] = median(cliRatios);
        state.counters["cli_auto_median_ms"] = median(ms[2]);
        state.counters["cli_known_median_ms"] = median(ms[3]);
    }
    state.counters["goal_ratio"] = kAutoGoalRatio;
    state.SetLabel((ratio <= kAutoGoalRatio ? "within goal, detected " : "OVER GOAL, detected ")
                   + detected.language.toStdString() + (withCli ? "" : " (no whisper-cli)"));
}

// One decoding state made and freed: what every transcription paid before the
// engine kept one with its model.
void BM_StateCreation(benchmark::State& state)
{
    whisper_context_params params = whisper_context_default_params();
    WhisperSpeechEngine::applyContextSettings(params);
    whisper_context* context =
        whisper_init_from_file_with_params_no_state(QFile::encodeName(inputs().model).constData(), params);
    if (!context) {
        state.SkipWithError("model unusable");
        return;
    }
    std::vector<double> samples;
    for (auto _ : state) {
        whisper_state* made = nullptr;
        samples.push_back(elapsedMs([&] { made = whisper_init_state(context); }));
        whisper_free_state(made);
    }
    whisper_free(context);
    state.counters["state_median_ms"] = median(samples);
    state.counters["state_min_ms"] = *std::min_element(samples.begin(), samples.end());
}

// A loaded model's transcription alone, on the state kept with the model.
void BM_AdapterTranscribe(benchmark::State& state)
{
    SpeechEngineLoad load;
    WavSamples audio;
    if (!loadInputs(state, load, audio))
        return;
    std::vector<double> samples;
    for (auto _ : state)
        samples.push_back(elapsedMs([&] { benchmark::DoNotOptimize(load.engine->transcribe(audio.samples, {kLanguage})); }));
    state.counters["transcribe_median_ms"] = median(samples);
    state.counters["states_made"] = static_cast<WhisperSpeechEngine*>(load.engine.get())->stateCounts().created;
}

void BM_MemoryLoadAndUnload(benchmark::State& state)
{
    const WavSamples audio = WavSamples::read(inputs().wav);
    double before = 0, loaded = 0, unloaded = 0;
    for (auto _ : state) {
        malloc_trim(0);
        before = rssMegabytes();
        SpeechEngineLoad load = WhisperSpeechEngine::load(inputs().model);
        if (!load.engine) {
            state.SkipWithError("model unusable");
            return;
        }
        benchmark::DoNotOptimize(load.engine->transcribe(audio.samples, {kLanguage}));
        loaded = rssMegabytes();
        load.engine.reset();
        malloc_trim(0);
        unloaded = rssMegabytes();
    }
    state.counters["rss_before_MB"] = before;
    state.counters["rss_loaded_MB"] = loaded;
    state.counters["rss_after_unload_MB"] = unloaded;
    state.counters["retained_MB"] = unloaded - before;
}

void quietWhisper(ggml_log_level, const char*, void*) {}

} // namespace

int main(int argc, char** argv)
{
    // whisper.cpp's error lines go to the engine's debug log: keep it out of the user's.
    QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    QCoreApplication app(argc, argv);
    whisper_log_set(quietWhisper, nullptr);
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* flag) { return QString::fromStdString(arg.substr(std::strlen(flag))); };
        if (arg.rfind("--model=", 0) == 0)
            inputs().model = value("--model=");
        else if (arg.rfind("--wav=", 0) == 0)
            inputs().wav = value("--wav=");
        else if (arg.rfind("--whisper-cli=", 0) == 0)
            inputs().cli = value("--whisper-cli=");
        else if (arg.rfind("--pairs=", 0) == 0)
            inputs().pairs = std::max(1, value("--pairs=").toInt());
        else
            rest.push_back(argv[i]);
    }
    if (inputs().model.isEmpty()) {
        inputs().model = inputs().scratch.filePath(QStringLiteral("tiny-model.bin"));
        TinyWhisperModel::Options options;
        options.multilingual = true;
        TinyWhisperModel::write(inputs().model, options);
    }
    if (inputs().wav.isEmpty()) {
        inputs().wav = inputs().scratch.filePath(QStringLiteral("speech.wav"));
        TestAudio::writeWav(inputs().wav, TestAudio::tone(1.7));
    }
    benchmark::RegisterBenchmark("BM_AdapterVsWhisperCli", BM_AdapterVsWhisperCli)
        ->UseManualTime()
        ->Iterations(inputs().pairs)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_AutoLanguage", BM_AutoLanguage)
        ->UseManualTime()
        ->Iterations(inputs().pairs)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_StateCreation", BM_StateCreation)->Iterations(10)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_AdapterTranscribe", BM_AdapterTranscribe)->Iterations(5)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_MemoryLoadAndUnload", BM_MemoryLoadAndUnload)->Iterations(3)->Unit(benchmark::kMillisecond);
    return BenchSupport::runIn(app, static_cast<int>(rest.size()), rest.data());
}
