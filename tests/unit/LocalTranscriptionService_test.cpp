// The local transcription service's rules on a scripted engine and virtual
// time: the loading race, reload after a failure, the idle unload, the 7 s
// deadline with the late result dropped and the deadline fitted to the
// measured pace, one run at a time, joining and trimming, the language.

#include "Core/OnDevice/LocalTranscriptionService.h"
#include "support/FakeSpeechEngine.h"
#include "support/LogTail.h"
#include "support/fake/ManualScheduler.h"
#include "support/TestAudio.h"
#include "support/WaitScale.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <optional>

using namespace std::chrono_literals;

namespace {

class LocalTranscriptionServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TestAudio::writeWav(wavPath(), TestAudio::tone(1.0)));
        factory.engine->setSegments({QStringLiteral("hello")});
        renew();
    }
    // A new service: nothing loaded, no pace measured.
    void renew()
    {
        service = std::make_unique<LocalTranscriptionService>(
            [this](const QString& name, const QString& base) { return factory.create(name, base); },
            [this] { return language; }, dir.filePath(QStringLiteral("models")), clock);
    }

    QString wavPath() const { return dir.filePath(QStringLiteral("rec.wav")); }
    // The call has started on the engine and the service has seen the clip's length.
    void waitForEngineCall(int calls)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return factory.engine->callCount() == calls; }, scaledWaitMs(5000)));
        QCoreApplication::processEvents();
    }

    // Starts a transcription; the returned slot fills when the completion runs.
    struct Call {
        std::optional<OnDeviceTranscriptionOutcome> outcome;
        int completions = 0;
    };
    std::shared_ptr<Call> start(const QString& path = {}, LocalTranscriptionService::GivenUp givenUp = {})
    {
        auto call = std::make_shared<Call>();
        service->transcribe(path.isEmpty() ? wavPath() : path, [call](const OnDeviceTranscriptionOutcome& o) {
            call->outcome = o;
            ++call->completions;
        }, std::move(givenUp));
        return call;
    }
    // The engine has returned every call and the service has taken the answers in.
    void waitUntilEngineIdle(int finished)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return factory.engine->finishedCount() == finished; }, scaledWaitMs(5000)));
        QTest::qWait(20);
    }
    OnDeviceTranscriptionOutcome finish(const std::shared_ptr<Call>& call)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return call->outcome.has_value(); }, scaledWaitMs(5000)));
        return call->outcome.value_or(OnDeviceTranscriptionOutcome::engineFailure(QStringLiteral("no answer")));
    }
    OnDeviceTranscriptionOutcome transcribe() { return finish(start()); }
    void loadNow()
    {
        service->preload();
        ASSERT_TRUE(QTest::qWaitFor([&] { return service->isReady(); }, scaledWaitMs(5000)));
    }
    int logCount(const QString& message) const { return static_cast<int>(log.messages().count(message)); }

    QTemporaryDir dir;
    LogTail log;
    ManualScheduler clock;
    FakeEngineFactory factory;
    QString language = QStringLiteral("en");
    std::unique_ptr<LocalTranscriptionService> service;
};

TEST_F(LocalTranscriptionServiceTest, StartsEmptyWithItsModelAndFolder)
{
    EXPECT_FALSE(service->isReady());
    EXPECT_FALSE(service->isLoading());
    EXPECT_EQ(service->modelName(), QStringLiteral("openai_whisper-small"));
    EXPECT_EQ(service->idleTimeout(), 1800.0);
    EXPECT_TRUE(LocalTranscriptionService::defaultDownloadBase().endsWith(
        QStringLiteral("/com.kestrelworks.orvane.engine/huggingface")));
}

TEST_F(LocalTranscriptionServiceTest, TranscriptionDuringTheLaunchLoadFailsAtOnceWithoutASecondLoad)
{
    const auto gate = factory.holdNext();
    service->preload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return factory.createCount() == 1; }, scaledWaitMs(5000)));
    EXPECT_TRUE(service->isLoading());

    const OnDeviceTranscriptionOutcome early = transcribe();
    ASSERT_EQ(early.error, LocalTranscriptionError::modelNotLoaded);
    EXPECT_EQ(early.errorDescription(), QStringLiteral("Local model is still loading. Try again in a moment."));
    service->preload();
    EXPECT_EQ(factory.createCount(), 1);
    EXPECT_EQ(factory.lastModelName(), QStringLiteral("openai_whisper-small"));
    EXPECT_EQ(factory.lastDownloadBase(), dir.filePath(QStringLiteral("models")));

    gate->open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->isReady(); }, scaledWaitMs(5000)));
    EXPECT_FALSE(service->isLoading());
    EXPECT_EQ(logCount(QStringLiteral("LocalWhisper loaded: openai_whisper-small")), 1);
    EXPECT_EQ(transcribe().text, QStringLiteral("hello"));
    EXPECT_EQ(factory.createCount(), 1);
}

TEST_F(LocalTranscriptionServiceTest, FailedLoadsAreLoggedAndTheNextTranscriptionTriesAgain)
{
    factory.failWith(QStringLiteral("Could not connect to the server."));
    service->preload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return factory.createCount() == 1 && !service->isLoading(); }, scaledWaitMs(5000)));
    EXPECT_FALSE(service->isReady());
    EXPECT_EQ(logCount(QStringLiteral("LocalWhisper failed to load: Could not connect to the server.")), 1);

    // The reload fails: the engine's own error reaches the caller unchanged.
    OnDeviceTranscriptionOutcome outcome = transcribe();
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.engineError, QStringLiteral("Could not connect to the server."));
    EXPECT_EQ(factory.createCount(), 2);
    EXPECT_FALSE(service->isLoading());

    // Not stuck in "loading": the next one loads again and transcribes.
    factory.succeed();
    outcome = transcribe();
    EXPECT_EQ(outcome.text, QStringLiteral("hello"));
    EXPECT_EQ(factory.createCount(), 3);
    EXPECT_EQ(logCount(QStringLiteral("LocalWhisper model not loaded — reloading...")), 2);
    EXPECT_EQ(logCount(QStringLiteral("LocalWhisper reloaded: openai_whisper-small")), 1);
}

TEST_F(LocalTranscriptionServiceTest, IdleUnloadComesHalfAnHourAfterTheLatestTranscriptionStarted)
{
    loadNow();
    clock.advance(1000s);
    ASSERT_EQ(transcribe().text, QStringLiteral("hello"));
    clock.advance(1000s);
    ASSERT_EQ(transcribe().text, QStringLiteral("hello"));

    clock.advance(1799s);
    EXPECT_TRUE(service->isReady());
    clock.advance(1s);
    EXPECT_FALSE(service->isReady());
    EXPECT_EQ(logCount(QStringLiteral("LocalWhisper model unloaded (idle timeout)")), 1);

    // The next transcription reloads on demand and works.
    EXPECT_EQ(transcribe().text, QStringLiteral("hello"));
    EXPECT_EQ(factory.createCount(), 2);
    EXPECT_EQ(logCount(QStringLiteral("LocalWhisper reloaded: openai_whisper-small")), 1);
}

TEST_F(LocalTranscriptionServiceTest, TranscriptionOutlivingTheDeadlineAndAnUnloadEndsQuietly)
{
    loadNow();
    const auto gate = factory.engine->holdNext();
    const auto call = start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return factory.engine->callCount() == 1; }, scaledWaitMs(5000)));
    clock.advance(1800s);
    EXPECT_EQ(call->outcome->error, LocalTranscriptionError::timeout);
    EXPECT_FALSE(service->isReady());

    // Only the running transcription still holds the engine now.
    gate->open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return factory.engine->finishedCount() == 1; }, scaledWaitMs(5000)));
    QTest::qWait(20);
    EXPECT_EQ(call->completions, 1);
}

TEST_F(LocalTranscriptionServiceTest, DeadlineAnswersAtSevenSecondsAndTheLateResultIsDropped)
{
    for (const bool lateFailure : {false, true}) {
        // Seven seconds while nothing is measured: the first case's 9 s would lengthen the second's deadline.
        renew();
        loadNow();
        if (lateFailure)
            factory.engine->setResult(SpeechTranscription::failed(QStringLiteral("engine blew up")));
        const auto gate = factory.engine->holdNext();
        const int finishedBefore = factory.engine->finishedCount();
        const auto call = start();
        clock.advance(6999ms);
        QCoreApplication::processEvents();
        EXPECT_FALSE(call->outcome);
        clock.advance(1ms);
        ASSERT_TRUE(call->outcome);
        EXPECT_EQ(call->outcome->error, LocalTranscriptionError::timeout);
        EXPECT_EQ(call->outcome->errorDescription(), QStringLiteral("Local transcription timed out."));

        clock.advance(2s); // the engine answers at 9 s
        gate->open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return factory.engine->finishedCount() == finishedBefore + 1; }, scaledWaitMs(5000)));
        QTest::qWait(50);
        EXPECT_EQ(call->completions, 1);
        EXPECT_EQ(call->outcome->error, LocalTranscriptionError::timeout);
        // The engine was told the result is no longer wanted.
        EXPECT_TRUE(factory.engine->lastCallAbandoned());
    }
}

// A dictation cancelled during its on-device step leaves the decode running;
// when the service and its timers go first, the decode's late answer must
// touch neither and reach nobody.
TEST_F(LocalTranscriptionServiceTest, TranscriptionRunningWhenTheServiceGoesIsAbandoned)
{
    auto timers = std::make_unique<ManualScheduler>();
    auto own = std::make_unique<LocalTranscriptionService>(
        [this](const QString& name, const QString& base) { return factory.create(name, base); },
        [this] { return language; }, dir.filePath(QStringLiteral("models")), *timers);
    own->preload();
    ASSERT_TRUE(QTest::qWaitFor([&] { return own->isReady(); }, scaledWaitMs(5000)));
    const auto gate = factory.engine->holdNext();
    auto call = std::make_shared<Call>();
    own->transcribe(wavPath(), [call](const OnDeviceTranscriptionOutcome& o) {
        call->outcome = o;
        ++call->completions;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return factory.engine->callCount() == 1; }, scaledWaitMs(5000)));

    own.reset();
    timers.reset();
    gate->open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return factory.engine->finishedCount() == 1; }, scaledWaitMs(5000)));
    QTest::qWait(50);
    EXPECT_TRUE(factory.engine->lastCallAbandoned()) << "the engine was told to stop";
    EXPECT_EQ(call->completions, 0);
}

TEST_F(LocalTranscriptionServiceTest, AnswerBeforeTheDeadlineCancelsIt)
{
    loadNow();
    const auto call = start();
    EXPECT_EQ(finish(call).text, QStringLiteral("hello"));
    clock.advance(10s);
    QTest::qWait(20);
    EXPECT_EQ(call->completions, 1);
    EXPECT_FALSE(factory.engine->lastCallAbandoned());
}

TEST_F(LocalTranscriptionServiceTest, RunsNeverOverlapTheNextStartsWhenTheEngineIsFree)
{
    loadNow();
    const auto gate = factory.engine->holdNext();
    const auto first = start();
    waitForEngineCall(1);
    const auto second = start();
    QTest::qWait(50);
    EXPECT_EQ(factory.engine->callCount(), 1) << "the second waits for the engine";
    gate->open();
    EXPECT_EQ(finish(first).text, QStringLiteral("hello"));
    EXPECT_EQ(finish(second).text, QStringLiteral("hello"));
    EXPECT_EQ(factory.engine->mostAtOnce(), 1);
}

// A run the deadline cut off stops computing, and the run waiting behind it
// starts at once: it does not wait for the abandoned one's natural end.
TEST_F(LocalTranscriptionServiceTest, AnAbandonedRunStopsAndTheNextStartsWithoutWaitingForIt)
{
    loadNow();
    factory.engine->stopWhenAbandoned();
    const auto gate = factory.engine->holdNext(); // the first would never end by itself
    const auto first = start();
    waitForEngineCall(1);
    clock.advance(3s); // the second's own deadline comes 3 s after the first's
    const auto second = start();
    clock.advance(LocalTranscriptionService::kTranscriptionDeadline - 3s);
    ASSERT_TRUE(first->outcome);
    EXPECT_EQ(first->outcome->error, LocalTranscriptionError::timeout);

    ASSERT_TRUE(QTest::qWaitFor([&] { return factory.engine->callCount() == 2; }, scaledWaitMs(5000)));
    EXPECT_EQ(factory.engine->finishedCount(), 1) << "the abandoned run has returned";
    EXPECT_EQ(factory.engine->running(), 1);
    EXPECT_EQ(factory.engine->mostAtOnce(), 1);
    EXPECT_FALSE(second->outcome);
    gate->open();
    EXPECT_EQ(finish(second).text, QStringLiteral("hello"));
    EXPECT_EQ(first->completions, 1);
}

// A dictation waiting behind a run that does not end: its deadline runs from
// when it was asked for, not from when the engine gets free.
TEST_F(LocalTranscriptionServiceTest, AWaitingDictationsDeadlineCountsFromItsOwnRequest)
{
    loadNow();
    const auto gate = factory.engine->holdNext(); // the engine ignores the abort and keeps the first
    const std::shared_ptr<void> openAtEnd(nullptr, [gate](void*) { gate->open(); }); // also when an assertion fails
    const auto first = start();
    waitForEngineCall(1);
    clock.advance(3s);
    const auto second = start();
    clock.advance(4s);
    ASSERT_TRUE(first->outcome);
    EXPECT_EQ(first->outcome->error, LocalTranscriptionError::timeout);
    EXPECT_FALSE(second->outcome) << "its own 7 s are not over";
    clock.advance(3s - 1ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(second->outcome);
    clock.advance(1ms);
    ASSERT_TRUE(second->outcome) << "7 s after it was asked, though the first still holds the engine";
    EXPECT_EQ(second->outcome->error, LocalTranscriptionError::timeout);

    // Nobody waits for it any more: it never reaches the engine.
    gate->open();
    waitUntilEngineIdle(1);
    EXPECT_EQ(factory.engine->callCount(), 1);
    EXPECT_EQ(first->completions, 1);
    EXPECT_EQ(second->completions, 1);
    EXPECT_EQ(transcribe().text, QStringLiteral("hello")) << "the engine is free again";
    EXPECT_EQ(factory.engine->mostAtOnce(), 1);
}

// A dictation cancelled while its run is on the engine: the engine is told to
// stop at once, nothing answers the caller, and the next dictation runs
// without waiting for the cancelled one to end by itself. One cancelled while
// it waits never reaches the engine.
TEST_F(LocalTranscriptionServiceTest, AGivenUpRunStopsAtOnceAndTheNextRunsWithoutWaitingForIt)
{
    loadNow();
    factory.engine->stopWhenAbandoned();
    const auto gate = factory.engine->holdNext(); // would never end by itself
    const std::shared_ptr<void> openAtEnd(nullptr, [gate](void*) { gate->open(); }); // also when an assertion fails
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto waitingCancelled = std::make_shared<std::atomic<bool>>(false);
    const auto first = start({}, [cancelled] { return cancelled->load(); });
    waitForEngineCall(1);
    const auto waiting = start({}, [waitingCancelled] { return waitingCancelled->load(); });
    const auto next = start();
    *waitingCancelled = true;
    *cancelled = true; // no virtual time passes: no deadline is involved

    ASSERT_TRUE(QTest::qWaitFor([&] { return factory.engine->callCount() == 2; }, scaledWaitMs(5000)))
        << "the next dictation starts once the given-up run has stopped";
    EXPECT_EQ(factory.engine->finishedCount(), 1);
    EXPECT_TRUE(factory.engine->lastCallAbandoned());
    gate->open();
    EXPECT_EQ(finish(next).text, QStringLiteral("hello"));
    QTest::qWait(20);
    EXPECT_EQ(first->completions, 0);
    EXPECT_EQ(waiting->completions, 0);
    EXPECT_EQ(factory.engine->callCount(), 2) << "the dictation cancelled while waiting never ran";
    EXPECT_EQ(factory.engine->mostAtOnce(), 1);
}

// Time-outs do not lengthen the next deadline: a run cut off says only that it
// was given too little, however late its worker returned. Whatever the
// history of time-outs, the deadline stays at most max(7 s, 3 x the slowest
// of the latest runs that ended by themselves).
TEST_F(LocalTranscriptionServiceTest, TimeOutsDoNotLengthenTheNextDeadline)
{
    struct Run {
        bool timesOut;
        std::chrono::milliseconds took; // a time-out: how long after its deadline the worker returned
        std::chrono::milliseconds deadlineAfter;
    };
    struct Case {
        const char* name;
        std::vector<Run> runs;
    };
    // 1 s clips: 3 x the run's time is the next deadline.
    const std::vector<Case> cases = {
        {"time-outs alone keep the floor",
         {{true, 200s, 7000ms}, {true, 500s, 7000ms}, {true, 1s, 7000ms}, {true, 300s, 7000ms}}},
        {"after a good run its pace stays",
         {{false, 4s, 12000ms}, {true, 300s, 12000ms}, {true, 16s, 12000ms}, {true, 470s, 12000ms}}},
        {"the slowest recent good run leads",
         {{false, 5s, 15000ms}, {false, 1s, 15000ms}, {true, 200s, 15000ms}, {false, 1s, 15000ms},
          {true, 200s, 15000ms}, {false, 1s, 7000ms}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        renew();
        loadNow();
        for (const Run& run : c.runs) {
            const int finished = factory.engine->finishedCount();
            const std::chrono::milliseconds limit = service->deadlineFor(1.0);
            const auto gate = factory.engine->holdNext();
            const auto call = start();
            waitForEngineCall(finished + 1);
            clock.advance(run.timesOut ? limit + run.took : run.took);
            ASSERT_EQ(call->outcome.has_value(), run.timesOut);
            gate->open();
            waitUntilEngineIdle(finished + 1);
            ASSERT_TRUE(call->outcome);
            EXPECT_EQ(call->outcome->error == LocalTranscriptionError::timeout, run.timesOut);
            EXPECT_EQ(service->deadlineFor(1.0), run.deadlineAfter);
        }
    }
}

// A machine that needs longer than the fixed 7 s still gets its dictation:
// the deadline follows the pace the warm-up and the runs measured here.
TEST_F(LocalTranscriptionServiceTest, DeadlineFitsTheModelsMeasuredPace)
{
    factory.engine->setWarmUp(SpeechPace{1.0, 4000ms});
    const auto fresh = [this] {
        renew();
        loadNow();
    };
    struct Case {
        double clip;
        std::chrono::milliseconds expected; // 3 x the warm-up's pace x the clip's work
    };
    for (const Case& c : {Case{1.0, 12000ms}, Case{45.0, 40645ms}}) {
        fresh();
        const QString wav = dir.filePath(QStringLiteral("clip-%1.wav").arg(c.clip));
        ASSERT_TRUE(TestAudio::writeWav(wav, TestAudio::tone(c.clip)));
        EXPECT_EQ(service->deadlineFor(c.clip), c.expected);
        const int calls = factory.engine->callCount();
        const auto gate = factory.engine->holdNext();
        const auto call = start(wav);
        waitForEngineCall(calls + 1);
        clock.advance(c.expected - 1ms);
        QCoreApplication::processEvents();
        EXPECT_FALSE(call->outcome) << c.clip;
        clock.advance(1ms);
        ASSERT_TRUE(call->outcome) << c.clip;
        EXPECT_EQ(call->outcome->error, LocalTranscriptionError::timeout);
        gate->open();
        ASSERT_TRUE(QTest::qWaitFor([&] { return factory.engine->running() == 0; }, scaledWaitMs(5000)));
        QTest::qWait(20);
    }

    // Measured 4 s for its second: a 1 s clip that takes 10 s (more than the
    // fixed 7 s) is transcribed, and that pace sets the next deadline.
    fresh();
    const int calls = factory.engine->callCount();
    const auto gate = factory.engine->holdNext();
    const auto slow = start();
    waitForEngineCall(calls + 1);
    clock.advance(10s);
    gate->open();
    EXPECT_EQ(finish(slow).text, QStringLiteral("hello"));
    EXPECT_EQ(service->deadlineFor(1.0), 30000ms);
}

// A long clip measured against short ones: a 30 s run took 2 s here (pace
// 1 s per unit), so a 120 s clip's estimate is 3 x 8 units = 24 s. The real
// decode falls back and runs on past it; while it keeps making steps it is
// not cut off, and it delivers at 60 s. A run that stops making steps ends
// one stall allowance (the 7 s floor here) after its last deadline.
TEST_F(LocalTranscriptionServiceTest, ALongRunThatKeepsMovingOutlivesItsEstimateAndAStalledOneEnds)
{
    factory.engine->setWarmUp(SpeechPace{30.0, 2000ms});
    const QString wav = dir.filePath(QStringLiteral("long.wav"));
    ASSERT_TRUE(TestAudio::writeWav(wav, TestAudio::tone(120.0)));
    for (const bool stalls : {false, true}) {
        SCOPED_TRACE(stalls ? "stalls at 30 s" : "keeps moving");
        renew();
        loadNow();
        ASSERT_EQ(service->deadlineFor(120.0), 24000ms);
        const int calls = factory.engine->callCount();
        const auto gate = factory.engine->holdNext();
        const auto call = start(wav);
        waitForEngineCall(calls + 1);
        for (int second = 1; second <= 60; ++second) {
            if (!stalls || second <= 30)
                factory.engine->step();
            clock.advance(1s);
            QCoreApplication::processEvents();
            if (call->outcome)
                break;
        }
        if (stalls) {
            // Last step at 30 s; the deadline at 31 s saw it and set 38 s, which saw none.
            ASSERT_TRUE(call->outcome);
            EXPECT_EQ(call->outcome->error, LocalTranscriptionError::timeout);
            gate->open();
            ASSERT_TRUE(QTest::qWaitFor([&] { return factory.engine->running() == 0; }, scaledWaitMs(5000)));
            QTest::qWait(20);
            continue;
        }
        EXPECT_FALSE(call->outcome) << "cut off while still decoding";
        gate->open();
        EXPECT_EQ(finish(call).text, QStringLiteral("hello"));
    }
}

TEST_F(LocalTranscriptionServiceTest, SegmentsAreJoinedWithOneSpaceAndTrimmed)
{
    loadNow();
    struct Case {
        std::vector<QString> segments;
        std::optional<QString> text; // none: "No speech detected."
    };
    const std::vector<Case> cases = {
        {{QStringLiteral(" Hello there."), QStringLiteral("How are you? ")}, QStringLiteral("Hello there. How are you?")},
        {{QStringLiteral("\n one\t"), QStringLiteral(" two ")}, QStringLiteral("one\t  two")},
        {{QStringLiteral("   "), QStringLiteral(" ")}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        factory.engine->setSegments(c.segments);
        const OnDeviceTranscriptionOutcome outcome = transcribe();
        if (c.text) {
            EXPECT_TRUE(outcome.succeeded());
            EXPECT_EQ(outcome.text, *c.text);
        } else {
            EXPECT_EQ(outcome.error, LocalTranscriptionError::emptyResult);
            EXPECT_EQ(outcome.errorDescription(), QStringLiteral("No speech detected."));
        }
    }
}

TEST_F(LocalTranscriptionServiceTest, EngineAndRecordingFailuresPassThroughUnchanged)
{
    loadNow();
    factory.engine->setResult(SpeechTranscription::failed(QStringLiteral("The on-device transcription failed (code -6).")));
    EXPECT_EQ(transcribe().engineError, QStringLiteral("The on-device transcription failed (code -6)."));

    const OnDeviceTranscriptionOutcome missing = finish(start(dir.filePath(QStringLiteral("absent.wav"))));
    EXPECT_FALSE(missing.succeeded());
    EXPECT_FALSE(missing.errorDescription().isEmpty());
}

TEST_F(LocalTranscriptionServiceTest, LanguageSettingMapsToTheDecodingOptions)
{
    loadNow();
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {QStringLiteral("auto"), std::nullopt},
        {QStringLiteral("en"), QStringLiteral("en")},
        {QStringLiteral("de"), QStringLiteral("de")},
        {QStringLiteral("pt-BR"), QStringLiteral("pt-BR")},
    };
    for (const auto& [setting, expected] : cases) {
        language = setting;
        ASSERT_TRUE(transcribe().succeeded());
        EXPECT_EQ(factory.engine->optionsSeen().back().language, expected) << setting.toStdString();
    }
}

} // namespace
