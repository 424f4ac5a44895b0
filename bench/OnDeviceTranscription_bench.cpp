// On-device transcription:
//  - BM_AdapterVsWhisperCli: our whisper.cpp adapter against whisper.cpp's own
//    command-line program on the same model file and WAV, run in pairs (the
//    order alternating), the program given the adapter's own decoding settings
//    and thread count, and the same second of silence decoded before the WAV
//    as the adapter's load decodes. Each side: load, warm-up, transcription.
//    Goal: median of the per-pair ratios at most 1.05.
//  - BM_AutoLanguage: language "auto" against "en" on the adapter (goal: at
//    most 1.15x) and on whisper-cli (-l auto against -l en), which anchors it.
//  - BM_StateCreation: building one decoding state, which every transcription
//    paid before the engine kept one with its model: the per-dictation saving.
//  - BM_AdapterTranscribe: a loaded model's transcription (what a dictation waits for).
//  - BM_MemoryLoadAndUnload: process memory after a load and after the unload
//    (the unload must give the memory back).
//  - BM_AbortInEachStage: an abandoned run on a quarter of one core returns
//    within 1 s, whichever stage it is in (needs root for a CPU cgroup).
//
//   OnDeviceTranscription_bench [--model=PATH] [--wav=PATH] [--whisper-cli=PATH] [--pairs=N] [benchmark flags]
//
// Without --model / --wav a generated tiny multilingual model and a 1.7 s tone are used. For
// a real-shape model with random blocks (no download):
//   build/tests/tiny_whisper_model small.bin --shape=small --multilingual --words=8
// (more words repeat the sentence, and the repetition sets off the decoder's
// temperature fall-back, which is then what gets timed).
// `ninja whisper-cli` builds the program (it is not part of the default build).

#include "Core/OnDevice/WavSamples.h"
#include "CpuQuota.h"
#include "SpeechModule/WhisperSpeechEngine.h"
#include "WhisperCliFlags.h"
#include "support/BenchSupport.h"
#include "support/TestAudio.h"
#include "support/TinyWhisperModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <whisper.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <thread>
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

// whisper-cli as the adapter is after its load: the adapter decodes a second
// of silence while loading, on the state the dictation then uses (its
// sampling and fall-backs start from there), so whisper-cli decodes the same
// second first, on its one state, then the WAV. Its transcript of the WAV
// comes from the text file it writes beside a copy of it.
qint64 cliAfterWarmUpRunNs(const QStringList& flags, QString* text)
{
    const QString silence = inputs().scratch.filePath(QStringLiteral("warm-up-silence.wav"));
    const QString clip = inputs().scratch.filePath(QStringLiteral("clip.wav"));
    if (!QFile::exists(silence))
        TestAudio::writeWav(silence, std::vector<qint16>(WHISPER_SAMPLE_RATE, 0));
    if (!QFile::exists(clip))
        QFile::copy(inputs().wav, clip);
    QFile::remove(clip + QStringLiteral(".txt"));
    QProcess cli;
    QElapsedTimer timer;
    timer.start();
    cli.start(inputs().cli, QStringList{QStringLiteral("-m"), inputs().model, QStringLiteral("-f"), silence,
                                        QStringLiteral("-f"), clip, QStringLiteral("-otxt"), QStringLiteral("-np")}
                                + flags);
    if (!cli.waitForFinished(-1) || cli.exitStatus() != QProcess::NormalExit || cli.exitCode() != 0)
        return -1;
    const qint64 ns = timer.nsecsElapsed();
    if (text) {
        QFile out(clip + QStringLiteral(".txt"));
        *text = out.open(QIODevice::ReadOnly) ? QString::fromUtf8(out.readAll()).simplified() : QString();
    }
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
    cliAfterWarmUpRunNs(flags, &theirs);
    if (ours.simplified() != theirs) {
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
            c = cliAfterWarmUpRunNs(flags, nullptr);
        } else {
            c = cliAfterWarmUpRunNs(flags, nullptr);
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

// An abandoned run on a starved machine: the computing thread (and every
// thread it starts) held to a quarter of one core by a CPU cgroup, a 30 s clip
// with the language detected and a decoder unsure of every token, so every
// stage runs and the decoder falls back. In each stage in turn the abort is
// set a little after the stage began; goal: the run returns within 1 s of it.
void BM_AbortInEachStage(benchmark::State& state)
{
    using Stage = WhisperSpeechEngine::Stage;
    CpuQuota quota(25);
    if (!quota.isReady()) {
        state.SkipWithError("no CPU cgroup for the computing thread (needs root and the cpu controller)");
        return;
    }
    // The tiny shape with blocks loud enough to make the decoder unsure of every token: it falls back.
    TinyWhisperModel::Options options;
    options.shape = TinyWhisperModel::Shape::tiny();
    options.shape.noise = 2.0f;
    options.multilingual = true;
    const QString model = inputs().scratch.filePath(QStringLiteral("unsure.bin"));
    if (!TinyWhisperModel::write(model, options)) {
        state.SkipWithError("could not write the model");
        return;
    }
    SpeechEngineLoad load = WhisperSpeechEngine::load(model);
    if (!load.engine) {
        state.SkipWithError("model unusable");
        return;
    }
    auto& whisper = *static_cast<WhisperSpeechEngine*>(load.engine.get());
    std::vector<float> clip;
    for (const qint16 sample : TestAudio::tone(30.0))
        clip.push_back(float(sample) / 32768.0f);
    const std::vector<std::pair<Stage, const char*>> stages = {
        {Stage::spectrogram, "spectrogram"}, {Stage::language, "language"}, {Stage::encoder, "encoder"},
        {Stage::decoder, "decoder"}, {Stage::fallback, "fallback"},
    };
    constexpr int kIntoStageMs = 30;
    std::map<std::string, double> worst;
    for (auto _ : state) {
        for (const auto& [target, name] : stages) {
            std::atomic<bool> abort{false}, began{false}, returned{false};
            std::atomic<int> stageAtAbort{-1};
            std::atomic<int> current{-1};
            SpeechTranscription result;
            std::thread computing([&] {
                quota.holdThisThread();
                result = whisper.transcribe(clip, {std::nullopt}, [&] { return abort.load(); },
                                            [&, stage = target](Stage s) {
                                                current = int(s);
                                                if (s == stage)
                                                    began = true;
                                            });
                returned = true;
            });
            QElapsedTimer timer;
            timer.start();
            while (!began && !returned && timer.elapsed() < 600000)
                QThread::msleep(1);
            QThread::msleep(kIntoStageMs);
            stageAtAbort = current.load();
            QElapsedTimer sinceAbort;
            sinceAbort.start();
            abort = true;
            computing.join();
            const double ms = double(sinceAbort.nsecsElapsed()) / 1e6;
            const bool inStage = began && stageAtAbort == int(target);
            std::fprintf(stderr, "%-11s abort %s: returned %.0f ms later%s\n", name,
                         inStage ? "inside it" : "after it had ended", ms, result.error ? "" : " (finished)");
            worst[name] = std::max(worst[name], ms);
        }
    }
    double overall = 0;
    for (const auto& [name, ms] : worst) {
        state.counters[name + "_return_ms"] = ms;
        overall = std::max(overall, ms);
    }
    state.counters["goal_ms"] = 1000;
    state.SetLabel(overall <= 1000 ? "within goal" : "OVER GOAL");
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
    benchmark::RegisterBenchmark("BM_AbortInEachStage", BM_AbortInEachStage)->Iterations(1)->Unit(benchmark::kMillisecond);
    return BenchSupport::runIn(app, static_cast<int>(rest.size()), rest.data());
}
