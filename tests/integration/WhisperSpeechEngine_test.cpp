// The whisper.cpp adapter on generated models: it loads them, runs the real
// decoder on a WAV and gives the model's sentence; broken files fail to load;
// decoding states are reused, never shared, and go with the model; an abandoned
// run stops inside a computation and in whichever stage it is; loading
// measures a warm-up run.

#include "Core/OnDevice/LocalTranscriptionService.h"
#include "Core/OnDevice/WavSamples.h"
#include "SpeechModule/WhisperSpeechEngine.h"
#include "support/fake/ManualScheduler.h"
#include "support/TestAudio.h"
#include "support/TinyWhisperModel.h"
#include "support/WaitScale.h"

#include <QFile>
#include <whisper.h>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <thread>

namespace {

class WhisperSpeechEngineTest : public ::testing::Test {
protected:
    QString modelPath(const TinyWhisperModel::Options& options = {})
    {
        const QString path = dir.filePath(QStringLiteral("model-%1.bin").arg(++count));
        EXPECT_TRUE(TinyWhisperModel::write(path, options));
        return path;
    }
    std::vector<float> speech(double seconds = 1.7)
    {
        const QString path = dir.filePath(QStringLiteral("speech.wav"));
        EXPECT_TRUE(TestAudio::writeWav(path, TestAudio::tone(seconds)));
        const WavSamples audio = WavSamples::read(path);
        EXPECT_FALSE(audio.error.has_value());
        return audio.samples;
    }
    static QString joined(const SpeechTranscription& result)
    {
        QString text;
        for (const SpeechSegment& s : result.segments)
            text += s.text;
        return text.trimmed();
    }

    static WhisperSpeechEngine& whisper(const SpeechEngineLoad& load)
    {
        return *static_cast<WhisperSpeechEngine*>(load.engine.get());
    }
    static void expectCounts(const WhisperSpeechEngine::StateCounts& counts, int busy, int kept, int created,
                             const char* when)
    {
        EXPECT_EQ(counts.busy, busy) << when;
        EXPECT_EQ(counts.kept, kept) << when;
        EXPECT_EQ(counts.created, created) << when;
    }

    QTemporaryDir dir;
    int count = 0;
};

// Two runs that meet inside the decoder: each waits there until the other has
// arrived, so both hold a state at once. Waits are bounded: a run that never
// comes shows as a failed rendezvous, not a hung test.
class Rendezvous {
public:
    SpeechEngine::AbortCheck first(std::function<void()> whileBothInside)
    {
        return [this, whileBothInside] {
            if (!m_firstIn.exchange(true)) {
                m_met = waitFor(m_secondIn);
                if (m_met)
                    whileBothInside();
                m_observed = true;
            }
            return false;
        };
    }
    SpeechEngine::AbortCheck second()
    {
        return [this] {
            if (!m_secondIn.exchange(true))
                waitFor(m_observed);
            return false;
        };
    }
    bool met() const { return m_met; }

private:
    static bool waitFor(const std::atomic<bool>& flag)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!flag.load()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    std::atomic<bool> m_firstIn{false}, m_secondIn{false}, m_observed{false};
    std::atomic<bool> m_met{false};
};

TEST_F(WhisperSpeechEngineTest, TranscribesTheModelsSentenceForEachLanguageChoice)
{
    // `heard`: the language the model detects in any audio; `decoded`: the one the run reports
    // (null: any, the model leaving every language even).
    struct Case {
        bool multilingual;
        std::optional<QString> language;
        const char* heard;
        const char* decoded;
    };
    for (const Case& c : {Case{false, QStringLiteral("en"), nullptr, "en"}, Case{false, std::nullopt, nullptr, "en"},
                          Case{true, QStringLiteral("de"), nullptr, "de"}, Case{true, std::nullopt, nullptr, nullptr},
                          Case{true, std::nullopt, "de", "de"}, Case{true, QString(), "fr", "fr"},
                          Case{true, QStringLiteral("en"), "de", "en"}}) {
        TinyWhisperModel::Options options;
        options.multilingual = c.multilingual;
        options.detectedLanguage = c.heard ? whisper_lang_id(c.heard) : -1;
        const SpeechEngineLoad load = WhisperSpeechEngine::load(modelPath(options));
        ASSERT_TRUE(load.engine) << load.error.toStdString();
        EXPECT_EQ(static_cast<WhisperSpeechEngine*>(load.engine.get())->isMultilingual(), c.multilingual);

        // Five seconds: detection looks at the clip alone, not a whole 30 s window.
        const SpeechTranscription result = load.engine->transcribe(speech(5.0), SpeechDecodingOptions{c.language});
        const std::string what = "multilingual " + std::to_string(c.multilingual) + " language "
            + c.language.value_or("unset").toStdString() + " heard " + (c.heard ? c.heard : "-");
        ASSERT_FALSE(result.error) << result.error->toStdString() << " " << what;
        EXPECT_EQ(joined(result), TinyWhisperModel::sentence(options)) << what;
        if (c.decoded) {
            EXPECT_EQ(result.language, QString::fromLatin1(c.decoded)) << what;
        }
    }
}

TEST_F(WhisperSpeechEngineTest, EmptyModelAndTooShortAudioGiveNoSegments)
{
    TinyWhisperModel::Options headerOnly;
    headerOnly.headerOnly = true;
    const SpeechEngineLoad empty = WhisperSpeechEngine::load(modelPath(headerOnly));
    ASSERT_TRUE(empty.engine) << empty.error.toStdString();
    SpeechTranscription result = empty.engine->transcribe(speech(), {QStringLiteral("en")});
    EXPECT_FALSE(result.error);
    EXPECT_EQ(joined(result), QString());

    // Under a tenth of a second whisper.cpp decodes nothing.
    const SpeechEngineLoad full = WhisperSpeechEngine::load(modelPath());
    ASSERT_TRUE(full.engine);
    for (const double seconds : {0.05, 0.0}) {
        result = full.engine->transcribe(speech(seconds), {QStringLiteral("en")});
        EXPECT_FALSE(result.error) << seconds;
        EXPECT_TRUE(result.segments.empty()) << seconds;
    }
}

TEST_F(WhisperSpeechEngineTest, BrokenOrMissingFilesFailToLoad)
{
    QByteArray badMagic = TinyWhisperModel::build();
    badMagic[0] = 'X';
    const QString badPath = dir.filePath(QStringLiteral("bad-magic.bin"));
    QByteArray truncated = TinyWhisperModel::build();
    truncated.truncate(truncated.size() / 2);
    const QString truncatedPath = dir.filePath(QStringLiteral("truncated.bin"));
    for (const auto& [path, data] : {std::pair{badPath, badMagic}, std::pair{truncatedPath, truncated}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    for (const QString& path : {badPath, truncatedPath, dir.filePath(QStringLiteral("absent.bin"))}) {
        const SpeechEngineLoad load = WhisperSpeechEngine::load(path);
        EXPECT_FALSE(load.engine) << path.toStdString();
        EXPECT_FALSE(load.error.isEmpty());
    }
}

TEST_F(WhisperSpeechEngineTest, UnknownLanguageIsAnErrorNotAGuess)
{
    const SpeechEngineLoad load = WhisperSpeechEngine::load(modelPath());
    ASSERT_TRUE(load.engine);
    const SpeechTranscription result = load.engine->transcribe(speech(), {QStringLiteral("xx-nonsense")});
    ASSERT_TRUE(result.error);
    EXPECT_TRUE(result.error->contains(QStringLiteral("xx-nonsense")));
}

TEST_F(WhisperSpeechEngineTest, AbortStopsTheRunAndConcurrentRunsShareOneModel)
{
    const SpeechEngineLoad load = WhisperSpeechEngine::load(modelPath());
    ASSERT_TRUE(load.engine);
    const std::vector<float> samples = speech();

    // The check is polled by the decoder itself, not only once at the end. The
    // first two asks come before and after the spectrogram; from the third on it says stop.
    int polls = 0;
    const SpeechTranscription aborted =
        load.engine->transcribe(samples, {QStringLiteral("en")}, [&polls] { return ++polls > 2; });
    EXPECT_TRUE(aborted.error);
    EXPECT_GE(polls, 4);

    // Each run has its own decoding state; the engine may be dropped while they run.
    std::shared_ptr<SpeechEngine> engine = load.engine;
    std::atomic<int> good{0};
    std::vector<std::thread> runs;
    for (int i = 0; i < 3; ++i)
        runs.emplace_back([engine, &samples, &good] {
            if (joined(engine->transcribe(samples, {QStringLiteral("en")})) == TinyWhisperModel::sentence())
                ++good;
        });
    engine.reset();
    for (auto& t : runs)
        t.join();
    EXPECT_EQ(good.load(), 3);
}

// whisper.cpp asks its own abort callback only between graph computations, and
// one encoder pass takes seconds on a busy machine: the check must be asked
// inside each computation (after every step of it), far more often than the
// run has graphs (three for the encoder, one per decoded token).
TEST_F(WhisperSpeechEngineTest, TheAbortCheckIsAskedInsideEachComputation)
{
    TinyWhisperModel::Options multilingual;
    multilingual.multilingual = true;
    const SpeechEngineLoad load = WhisperSpeechEngine::load(modelPath(multilingual));
    ASSERT_TRUE(load.engine);
    const std::vector<float> samples = speech();
    const int graphs = 3 + static_cast<int>(TinyWhisperModel::sentence(multilingual).split(' ').size()) + 4;
    for (const std::optional<QString>& language : {std::optional<QString>(QStringLiteral("en")), std::optional<QString>()}) {
        const std::string what = language.value_or(QStringLiteral("detected")).toStdString();
        int polls = 0;
        const SpeechTranscription whole = load.engine->transcribe(samples, {language}, [&polls] {
            ++polls;
            return false;
        });
        EXPECT_EQ(joined(whole), TinyWhisperModel::sentence(multilingual)) << what;
        EXPECT_GT(polls, 10 * graphs) << what;

        // Stopped at the first step of the first computation, detection included: cancelled, nothing more asked.
        polls = 0;
        const SpeechTranscription stopped = load.engine->transcribe(samples, {language}, [&polls] {
            ++polls;
            return true;
        });
        ASSERT_TRUE(stopped.error) << what;
        EXPECT_EQ(*stopped.error, QStringLiteral("The on-device transcription was cancelled.")) << what;
        EXPECT_LE(polls, 3) << what;
    }
}

// Every part of a transcription that can run long asks the abort check while
// it runs, and a stop asked in any of them ends the run there: nothing after
// it starts. Blocks of large random weights drown the model's sentence: its
// decoder is unsure of every token and falls back to higher temperatures.
TEST_F(WhisperSpeechEngineTest, EachStageAsksTheAbortAndAStopThereEndsTheRun)
{
    using Stage = WhisperSpeechEngine::Stage;
    const std::vector<std::pair<Stage, const char*>> stages = {
        {Stage::spectrogram, "spectrogram"}, {Stage::language, "language"}, {Stage::encoder, "encoder"},
        {Stage::decoder, "decoder"}, {Stage::fallback, "fallback"},
    };
    TinyWhisperModel::Options unsure;
    unsure.multilingual = true;
    unsure.shape = {64, 2, 1, 2.0f, 7};
    const SpeechEngineLoad load = WhisperSpeechEngine::load(modelPath(unsure));
    ASSERT_TRUE(load.engine);
    const std::vector<float> samples = speech();
    const SpeechDecodingOptions detect{std::nullopt};

    std::map<Stage, int> asked;
    std::optional<Stage> current;
    const SpeechTranscription whole = whisper(load).transcribe(
        samples, detect,
        [&] {
            if (current)
                ++asked[*current];
            return false;
        },
        [&](Stage stage) { current = stage; });
    EXPECT_FALSE(whole.error);
    for (const auto& [stage, name] : stages)
        EXPECT_GT(asked[stage], 0) << name;

    for (const auto& [stop, name] : stages) {
        SCOPED_TRACE(name);
        bool stopping = false;
        std::vector<Stage> startedAfter;
        const SpeechTranscription stopped = whisper(load).transcribe(
            samples, detect, [&] { return stopping; },
            [&](Stage stage) {
                if (stopping)
                    startedAfter.push_back(stage);
                stopping = stopping || stage == stop;
            });
        ASSERT_TRUE(stopped.error);
        EXPECT_EQ(*stopped.error, QStringLiteral("The on-device transcription was cancelled."));
        EXPECT_TRUE(startedAfter.empty()) << int(startedAfter.front());
    }
}

TEST_F(WhisperSpeechEngineTest, LoadingMeasuresAWarmUpRunOnItsOwnState)
{
    const SpeechEngineLoad load = WhisperSpeechEngine::load(modelPath());
    ASSERT_TRUE(load.engine);
    const std::optional<SpeechPace> warmUp = load.engine->warmUp();
    ASSERT_TRUE(warmUp);
    EXPECT_DOUBLE_EQ(warmUp->clipSeconds, 1.0);
    EXPECT_GE(warmUp->took.count(), 0);
    // The warm-up's state is the one kept for the first dictation.
    expectCounts(whisper(load).stateCounts(), 0, 1, 1, "after the warm-up");

    // A model whisper.cpp runs as empty still loads; its warm-up is measured as well.
    TinyWhisperModel::Options headerOnly;
    headerOnly.headerOnly = true;
    EXPECT_TRUE(WhisperSpeechEngine::load(modelPath(headerOnly)).engine);
}

TEST_F(WhisperSpeechEngineTest, TranscriptionsInARowReuseTheStateMadeWithTheModel)
{
    const int before = WhisperSpeechEngine::openStates();
    const SpeechEngineLoad load = WhisperSpeechEngine::load(modelPath());
    ASSERT_TRUE(load.engine);
    // Made while loading, so the first dictation does not pay for it.
    expectCounts(whisper(load).stateCounts(), 0, 1, 1, "after load");
    EXPECT_EQ(WhisperSpeechEngine::openStates(), before + 1);

    const std::vector<float> samples = speech();
    for (int i = 0; i < 2; ++i) {
        // A reused state starts clean: no text of the run before leaks into this one.
        EXPECT_EQ(joined(load.engine->transcribe(samples, {QStringLiteral("en")})), TinyWhisperModel::sentence()) << i;
        expectCounts(whisper(load).stateCounts(), 0, 1, 1, "after a run");
    }
    // Too short to decode: no state is taken at all.
    EXPECT_TRUE(load.engine->transcribe(speech(0.05), {QStringLiteral("en")}).segments.empty());
    expectCounts(whisper(load).stateCounts(), 0, 1, 1, "after a short clip");
    EXPECT_EQ(WhisperSpeechEngine::openStates(), before + 1);
}

TEST_F(WhisperSpeechEngineTest, OverlappingTranscriptionsGetStatesOfTheirOwnAndOnlyOneIsKept)
{
    const SpeechEngineLoad load = WhisperSpeechEngine::load(modelPath());
    ASSERT_TRUE(load.engine);
    const std::vector<float> samples = speech();

    Rendezvous meet;
    WhisperSpeechEngine::StateCounts inside;
    auto first = std::async(std::launch::async, [&] {
        return joined(load.engine->transcribe(samples, {QStringLiteral("en")},
                                              meet.first([&] { inside = whisper(load).stateCounts(); })));
    });
    auto second = std::async(std::launch::async, [&] {
        return joined(load.engine->transcribe(samples, {QStringLiteral("en")}, meet.second()));
    });
    EXPECT_EQ(first.get(), TinyWhisperModel::sentence());
    EXPECT_EQ(second.get(), TinyWhisperModel::sentence());
    ASSERT_TRUE(meet.met());
    expectCounts(inside, 2, 0, 2, "while both run");
    // The second state was only for the overlap.
    expectCounts(whisper(load).stateCounts(), 0, 1, 2, "after both");

    // An aborted run's state is not trusted again; the next run makes a fresh one.
    EXPECT_TRUE(load.engine->transcribe(samples, {QStringLiteral("en")}, [] { return true; }).error);
    expectCounts(whisper(load).stateCounts(), 0, 0, 2, "after an abort");
    EXPECT_EQ(joined(load.engine->transcribe(samples, {QStringLiteral("en")})), TinyWhisperModel::sentence());
    expectCounts(whisper(load).stateCounts(), 0, 1, 3, "after the next run");
}

TEST_F(WhisperSpeechEngineTest, StatesGoWithTheModelOnceTheLastRunEnds)
{
    const int before = WhisperSpeechEngine::openStates();
    const std::vector<float> samples = speech();
    {
        // Dropped while idle: its kept state goes at once.
        SpeechEngineLoad load = WhisperSpeechEngine::load(modelPath());
        ASSERT_TRUE(load.engine);
        EXPECT_EQ(WhisperSpeechEngine::openStates(), before + 1);
    }
    EXPECT_EQ(WhisperSpeechEngine::openStates(), before);

    // Dropped mid-run: the run finishes on the model it started with, then all goes.
    SpeechEngineLoad load = WhisperSpeechEngine::load(modelPath());
    ASSERT_TRUE(load.engine);
    std::promise<void> inside;
    std::promise<void> dropped;
    std::shared_future<void> droppedSignal = dropped.get_future().share();
    std::atomic<bool> once{false};
    auto run = std::async(std::launch::async, [engine = load.engine, &samples, &inside, droppedSignal, &once] {
        return joined(engine->transcribe(samples, {QStringLiteral("en")}, [&] {
            if (!once.exchange(true)) {
                inside.set_value();
                droppedSignal.wait_for(std::chrono::seconds(20));
            }
            return false;
        }));
    });
    ASSERT_EQ(inside.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    load.engine.reset();
    EXPECT_EQ(WhisperSpeechEngine::openStates(), before + 1);
    dropped.set_value();
    EXPECT_EQ(run.get(), TinyWhisperModel::sentence());
    EXPECT_EQ(WhisperSpeechEngine::openStates(), before);
}

TEST_F(WhisperSpeechEngineTest, IdleUnloadOfTheServiceReleasesTheStates)
{
    const int before = WhisperSpeechEngine::openStates();
    const QString model = modelPath();
    const QString wav = dir.filePath(QStringLiteral("dictation.wav"));
    ASSERT_TRUE(TestAudio::writeWav(wav, TestAudio::tone(1.7)));
    ManualScheduler clock;
    LocalTranscriptionService service([model](const QString&, const QString&) { return WhisperSpeechEngine::load(model); },
                                      [] { return QStringLiteral("en"); }, dir.filePath(QStringLiteral("models")), clock);
    service.preload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.isReady(); }, scaledWaitMs(20000)));

    for (int i = 0; i < 2; ++i) {
        std::optional<OnDeviceTranscriptionOutcome> outcome;
        service.transcribe(wav, [&](const OnDeviceTranscriptionOutcome& o) { outcome = o; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, scaledWaitMs(20000)));
        EXPECT_EQ(outcome->text, TinyWhisperModel::sentence());
        EXPECT_EQ(WhisperSpeechEngine::openStates(), before + 1) << "dictation " << i;
    }
    clock.advance(std::chrono::seconds(1800));
    EXPECT_FALSE(service.isReady());
    EXPECT_EQ(WhisperSpeechEngine::openStates(), before);
}


} // namespace
