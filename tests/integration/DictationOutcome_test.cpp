// A dictation's pipeline on its own, without a controller: the outcome each
// route hands to its receiver, with the upload client against the local fake
// proxy and a scripted live stream.

#include "Core/Dictation/DictationPipeline.h"
#include "Core/OnDevice/LocalTranscriptionService.h"
#include "Core/OnDevice/ModelDownloadStatus.h"
#include "Core/Route/DictationOutcome.h"
#include "Core/Stream/StreamHandOff.h"
#include "Helpers/History/WAVWriter.h"
#include "Helpers/Telemetry/AnalyticsSink.h"
#include "Helpers/Telemetry/OrvaneAnalytics.h"
#include "support/DictationStores.h"
#include "support/FakeControllerParts.h"
#include "support/FakeProxy.h"
#include "support/FakeSpeechEngine.h"
#include "support/fake/ManualScheduler.h"
#include "support/PipelineProxyScript.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QMutex>

#include <functional>
#include <variant>

namespace {

// Used where formatting is on so the formatting call is made; the formatted row queues a
// /format-v2 reply for it.
const QString kLong = QStringLiteral("this is a dictation long enough for the formatting call to be asked for it");

// The analytics events sent, by name (from any thread).
class CapturedEvents : public AnalyticsSink {
public:
    // May be called from any thread, so the list is guarded by the mutex; only the event name is
    // kept, the parameters are dropped.
    void logEvent(const QString& name, const QVariantMap&) override
    {
        QMutexLocker lock(&m_mutex);
        m_names.append(name);
    }
    int count(const QString& name) const
    {
        QMutexLocker lock(&m_mutex);
        return int(m_names.count(name));
    }

private:
    // mutable so the const count() can still lock it.
    mutable QMutex m_mutex;
    QStringList m_names;
};

// One parameterised case: name becomes the test's name, settings and test set up the dictation,
// script prepares the proxy and stream, and expect checks the single outcome.
struct Row {
    const char* name;
    DictationPipeline::Settings settings;
    bool test = false;
    // Queues the proxy's replies and scripts the stream; true when the stream is live.
    std::function<bool(PipelineProxyScript&, FakeStream&)> script;
    std::function<void(const DictationOutcome&)> expect;
};


// The cloud route with a fixed model name; formatting is off unless asked for.
DictationPipeline::Settings cloud(bool formatting = false)
{
    return {TranscriptionRules::ResolvedTranscriptionMode::cloud, QStringLiteral("whisper-large-v3"), formatting, false};
}

// A stream result carrying only the given text, with the other fields fixed.
ScribeResult scribe(const QString& text)
{
    return ScribeResult{text, std::nullopt, QStringLiteral("plain"), QStringLiteral("fake"), false};
}

const Row kRows[] = {
    {"UploadTranscriptIsDeliveredTrimmed", cloud(), false,
     [](PipelineProxyScript& proxy, FakeStream&) {
         // The padded transcript is expected back trimmed.
         proxy.reply("/transcribe", PipelineProxyScript::transcript(QStringLiteral("  Hello there.  ")));
         return false;
     },
     [](const DictationOutcome& o) {
         const auto* d = std::get_if<DictationOutcome::Delivered>(&o.result);
         ASSERT_NE(d, nullptr);
         EXPECT_EQ(d->text, QStringLiteral("Hello there."));
         EXPECT_FALSE(d->formatted);
         // The duration comes from the dictation's 3.0 seconds built in Bench::run.
         EXPECT_EQ(d->durationSeconds, 3.0);
         EXPECT_FALSE(d->fallbackReason);
         // "Hello there." is 12 characters and 2 words; the log line reports those counts, not the
         // text.
         EXPECT_EQ(o.logLine, QStringLiteral("[PIPE] ⑧ Final text: [12 chars, 2 words]"));
     }},
    {"FormattedUploadTranscriptIsDeliveredAsFormatted", cloud(true), false,
     [](PipelineProxyScript& proxy, FakeStream&) {
         proxy.reply("/transcribe", PipelineProxyScript::transcript(kLong));
         proxy.reply("/format-v2", PipelineProxyScript::formatted(QStringLiteral("Formatted.")));
         return false;
     },
     [](const DictationOutcome& o) {
         const auto* d = std::get_if<DictationOutcome::Delivered>(&o.result);
         ASSERT_NE(d, nullptr);
         EXPECT_EQ(d->text, QStringLiteral("Formatted."));
         EXPECT_TRUE(d->formatted);
     }},
    {"StreamTranscriptIsDeliveredAsTheStreamReturnedIt", cloud(), false,
     [](PipelineProxyScript&, FakeStream& stream) {
         // The stream's answer keeps its surrounding spaces.
         stream.commitAnswer = scribe(QStringLiteral(" From the stream. "));
         return true;
     },
     [](const DictationOutcome& o) {
         const auto* d = std::get_if<DictationOutcome::Delivered>(&o.result);
         ASSERT_NE(d, nullptr);
         EXPECT_EQ(d->text, QStringLiteral(" From the stream. "));
         // A stream transcript is reported as formatted even though formatting is off in cloud().
         EXPECT_TRUE(d->formatted);
     }},
    {"EmptyTranscriptIsNoSpeech", cloud(), false,
     [](PipelineProxyScript& proxy, FakeStream&) {
         // Whitespace only counts as no speech, which writes no metric.
         proxy.reply("/transcribe", PipelineProxyScript::transcript(QStringLiteral("   ")));
         return false;
     },
     [](const DictationOutcome& o) { EXPECT_TRUE(std::holds_alternative<DictationOutcome::NoSpeech>(o.result)); }},
    {"ServerFailureIsAFailureWithoutOverridingMessage", cloud(), false,
     [](PipelineProxyScript&, FakeStream&) { return false; }, // nothing queued: the proxy answers 500
     [](const DictationOutcome& o) {
         const auto* f = std::get_if<DictationOutcome::Failed>(&o.result);
         ASSERT_NE(f, nullptr);
         EXPECT_FALSE(f->error.cancelled);
         EXPECT_FALSE(f->error.errorDescription.isEmpty());
         // A failure without an overriding message leaves message empty and carries the detail in
         // error.
         EXPECT_TRUE(f->message.isEmpty());
     }},
    {"TestDictationAnswersTheLauncher", cloud(), true,
     [](PipelineProxyScript& proxy, FakeStream&) {
         proxy.reply("/transcribe", PipelineProxyScript::transcript(QStringLiteral("Testing one two")));
         return false;
     },
     [](const DictationOutcome& o) {
         // A test dictation answers with a test result, not a delivery.
         const auto* t = std::get_if<DictationOutcome::TestResult>(&o.result);
         ASSERT_NE(t, nullptr);
         EXPECT_EQ(t->text, QStringLiteral("Testing one two"));
         EXPECT_EQ(t->raw, QStringLiteral("Testing one two"));
         EXPECT_FALSE(t->late);
     }},
};

class DictationOutcomeTest : public ::testing::TestWithParam<Row> {};

// One dictation's pipeline with everything it uses: the upload client against
// the local fake proxy, a scripted stream, the on-device service over a
// scripted engine, and the stores in a folder of the test's own.
struct Bench {
    // Points the upload client at the fake proxy's transcription and formatting paths, gives the
    // on-device engine one segment, and installs the event sink the destructor removes again.
    Bench()
    {
        EXPECT_TRUE(proxy.start());
        upload.setApiKey(QStringLiteral("ovd_0123456789abcdef"));
        upload.setApiBaseURL(proxy.baseUrl() + QStringLiteral("/transcribe"));
        upload.setFormattingApiBaseURL(proxy.baseUrl() + QStringLiteral("/format-v2"));
        engines.engine->setSegments({QStringLiteral("Hello from this machine.")});
        OrvaneAnalytics::setSink(analytics);
    }
    ~Bench() { OrvaneAnalytics::setSink(nullptr); }

    // Runs one dictation to its end; `script` queues the replies and returns
    // true when the stream is live; `isCurrent` is the receiver's.
    void run(const DictationPipeline::Settings& settings, bool test,
             const std::function<bool(PipelineProxyScript&, FakeStream&)>& script,
             std::function<bool(DictationPipeline&)> isCurrent = {})
    {
        // The generation ties the stream's connection and the dictation to this one recording.
        const quint64 generation = handOff.beginRecording();
        if (script(this->script, stream))
            handOff.connected(generation, std::nullopt, QStringLiteral("[PIPE] ②"));
        if (settings.route == TranscriptionRules::ResolvedTranscriptionMode::local) {
            local.preload();
            // The on-device route needs its model loaded first, allowed up to 20 s.
            ASSERT_TRUE(waitUntil([&] { return local.isReady(); }, 20000));
        }

        DictationPipeline::Dictation dictation;
        dictation.generation = generation;
        // Falls back to empty audio if the header cannot be added.
        dictation.wav = WAVWriter::addHeader(QByteArray(32000, '\1'), 16000).value_or(QByteArray());
        dictation.entryId = QStringLiteral("ENTRY");
        dictation.durationSeconds = 3.0;
        dictation.audioSizeBytes = 32000;
        dictation.peakLevel = 0.3f;
        dictation.test = test;

        DictationPipeline::Parts inputs;
        inputs.handOff = &handOff;
        inputs.onDevice = &local;
        inputs.metrics = &stores.metrics;
        inputs.clock = &clock;
        inputs.modelDownload = &ModelDownloadStatus::shared();
        inputs.settings = settings;
        // The shared alive value handed to the receiver with the other callbacks.
        inputs.receiver.alive = alive;
        std::shared_ptr<DictationPipeline> pipeline;
        // Captures pipeline by reference, assigned before start(), so a custom check gets the
        // running pipeline in a non-const form it can cancel; without one, the outcome is current
        // only while the pipeline is not cancelled.
        inputs.receiver.isCurrent = [&pipeline, isCurrent](const DictationPipeline& p) {
            return isCurrent ? isCurrent(*pipeline) : !p.isCancelled();
        };
        // Records every outcome handed over, so the tests can check that exactly one, or none,
        // arrived.
        inputs.receiver.apply = [this](const DictationPipeline&, const DictationOutcome& o) { outcomes.push_back(o); };
        pipeline = std::make_shared<DictationPipeline>(std::move(dictation), std::move(inputs));
        pipeline->start();
        // Waits up to 20 s for the end, then joins so no pipeline thread is left running when the
        // bench is destroyed.
        ASSERT_TRUE(waitUntil([&] { return pipeline->isFinished(); }, 20000));
        pipeline->join();
    }

    // Order matters: script, handOff and local use members declared above them, which are built
    // first.
    FakeProxy proxy;
    PipelineProxyScript script{proxy};
    FakeStream stream;
    TranscriptionService upload;
    StreamHandOff handOff{stream, upload};
    DictationStores stores;
    // A day the wall clock is not at: the metric's stamp must come from here.
    ManualScheduler clock{QDateTime(QDate(2024, 2, 29), QTime(12, 0), Qt::UTC)};
    FakeEngineFactory engines;
    LocalTranscriptionService local{[this](const QString& name, const QString& into) { return engines.create(name, into); },
                                    [] { return QStringLiteral("en"); }, stores.dir.filePath(QStringLiteral("models")),
                                    clock};
    std::shared_ptr<CapturedEvents> analytics = std::make_shared<CapturedEvents>();
    // Owned by the bench and handed to the receiver as its alive value.
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    std::vector<DictationOutcome> outcomes;
};

TEST_P(DictationOutcomeTest, RouteHandsItsOutcomeToTheReceiver)
{
    const Row& row = GetParam();
    Bench bench;
    bench.run(row.settings, row.test, row.script);

    // Exactly one outcome per dictation.
    ASSERT_EQ(bench.outcomes.size(), 1u);
    row.expect(bench.outcomes.front());
    // Each metric's stamp must match the manual clock, not the wall clock.
    for (const TranscriptionMetric& metric : bench.stores.metrics.entries())
        EXPECT_EQ(metric.timestamp.toString(Qt::ISODateWithMs).toStdString(),
                  bench.clock.now().toString(Qt::ISODateWithMs).toStdString());
    // Only a delivery or a failure writes a metric; no speech and a test result write none.
    const bool counted = std::holds_alternative<DictationOutcome::Delivered>(bench.outcomes.front().result)
        || std::holds_alternative<DictationOutcome::Failed>(bench.outcomes.front().result);
    EXPECT_EQ(bench.stores.metrics.count(), counted ? 1 : 0);
}

// A dictation counts as a success (its metric, the "transcription_success"
// event) only once its text was handed over for the paste: one cancelled while
// the hand-over waited for the main thread pasted nothing, on every route.
TEST(DictationHandOver, SuccessIsCountedOnlyWhenTheTextWasHandedOver)
{
    // The on-device route, using the same model name as cloud() with formatting off.
    const DictationPipeline::Settings onDevice{TranscriptionRules::ResolvedTranscriptionMode::local,
                                               QStringLiteral("whisper-large-v3"), false, false};
    const struct {
        const char* route;
        DictationPipeline::Settings settings;
        std::function<bool(PipelineProxyScript&, FakeStream&)> script;
    } routes[] = {
        {"upload", cloud(),
         [](PipelineProxyScript& proxy, FakeStream&) {
             proxy.reply("/transcribe", PipelineProxyScript::transcript(QStringLiteral("Hello there.")));
             return false;
         }},
        {"live stream", cloud(),
         [](PipelineProxyScript&, FakeStream& stream) {
             stream.commitAnswer = scribe(QStringLiteral("From the stream."));
             return true;
         }},
        {"on-device model", onDevice, [](PipelineProxyScript&, FakeStream&) { return false; }},
    };
    for (const auto& route : routes) {
        for (const bool cancelled : {false, true}) {
            SCOPED_TRACE(std::string(route.route) + (cancelled ? ", cancelled at the hand-over" : ", handed over"));
            Bench bench;
            int asked = 0;
            // The user's cancel lands while the outcome waits for its turn on the main thread.
            bench.run(route.settings, false, route.script, [&](DictationPipeline& pipeline) {
                ++asked;
                if (cancelled)
                    pipeline.cancel();
                return !pipeline.isCancelled();
            });
            // The receiver is asked once, whatever the route.
            EXPECT_EQ(asked, 1);
            EXPECT_EQ(bench.outcomes.size(), cancelled ? 0u : 1u);
            const int expected = cancelled ? 0 : 1;
            // A cancelled hand-over writes no metric and sends no "transcription_success" event; a
            // completed one writes one successful metric and one event.
            EXPECT_EQ(bench.stores.metrics.count(), expected);
            for (const TranscriptionMetric& metric : bench.stores.metrics.entries())
                EXPECT_EQ(metric.success, true);
            EXPECT_EQ(bench.analytics->count(QStringLiteral("transcription_success")), expected);
        }
    }
}

// Each instance is named after its row's name.
INSTANTIATE_TEST_SUITE_P(Routes, DictationOutcomeTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
