// A dictation's pipeline on its own, without a controller: the outcome each
// route hands to its receiver, with the batch client against the local fake
// proxy and a scripted live stream.

#include "Core/DictationOutcome.h"
#include "Core/DictationPipeline.h"
#include "Core/StreamHandOff.h"
#include "Helpers/ModelDownloadStatus.h"
#include "Helpers/WAVWriter.h"
#include "platform/ManualScheduler.h"
#include "support/DictationStores.h"
#include "support/FakeControllerParts.h"
#include "support/FakeProxy.h"
#include "support/PipelineProxyScript.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <functional>
#include <variant>

namespace {

const QString kLong = QStringLiteral("this is a dictation long enough for the formatting call to be asked for it");

struct Row {
    const char* name;
    DictationPipeline::Settings settings;
    bool test = false;
    // Queues the proxy's replies and scripts the stream; true when the stream is live.
    std::function<bool(PipelineProxyScript&, FakeStream&)> script;
    std::function<void(const DictationOutcome&)> expect;
};


DictationPipeline::Settings cloud(bool formatting = false)
{
    return {TranscriptionRules::ResolvedTranscriptionMode::cloud, QStringLiteral("whisper-large-v3"), formatting, false};
}

ScribeResult scribe(const QString& text)
{
    return ScribeResult{text, std::nullopt, QStringLiteral("plain"), QStringLiteral("fake"), false};
}

const Row kRows[] = {
    {"BatchTranscriptIsDeliveredTrimmed", cloud(), false,
     [](PipelineProxyScript& proxy, FakeStream&) {
         proxy.reply("/transcribe", PipelineProxyScript::transcript(QStringLiteral("  Hello there.  ")));
         return false;
     },
     [](const DictationOutcome& o) {
         const auto* d = std::get_if<DictationOutcome::Delivered>(&o.result);
         ASSERT_NE(d, nullptr);
         EXPECT_EQ(d->text, QStringLiteral("Hello there."));
         EXPECT_FALSE(d->formatted);
         EXPECT_EQ(d->durationSeconds, 3.0);
         EXPECT_FALSE(d->fallbackReason);
         EXPECT_EQ(o.logLine, QStringLiteral("[PIPE] ⑧ Final text: [12 chars, 2 words]"));
     }},
    {"FormattedBatchTranscriptIsDeliveredAsFormatted", cloud(true), false,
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
    {"LiveStreamTranscriptIsDeliveredAsTheStreamReturnedIt", cloud(), false,
     [](PipelineProxyScript&, FakeStream& stream) {
         stream.commitAnswer = scribe(QStringLiteral(" From the stream. "));
         return true;
     },
     [](const DictationOutcome& o) {
         const auto* d = std::get_if<DictationOutcome::Delivered>(&o.result);
         ASSERT_NE(d, nullptr);
         EXPECT_EQ(d->text, QStringLiteral(" From the stream. "));
         EXPECT_TRUE(d->formatted);
     }},
    {"EmptyTranscriptIsNoSpeech", cloud(), false,
     [](PipelineProxyScript& proxy, FakeStream&) {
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
         EXPECT_TRUE(f->message.isEmpty());
     }},
    {"TestDictationAnswersTheLauncher", cloud(), true,
     [](PipelineProxyScript& proxy, FakeStream&) {
         proxy.reply("/transcribe", PipelineProxyScript::transcript(QStringLiteral("Testing one two")));
         return false;
     },
     [](const DictationOutcome& o) {
         const auto* t = std::get_if<DictationOutcome::TestResult>(&o.result);
         ASSERT_NE(t, nullptr);
         EXPECT_EQ(t->text, QStringLiteral("Testing one two"));
         EXPECT_EQ(t->raw, QStringLiteral("Testing one two"));
         EXPECT_FALSE(t->late);
     }},
};

class DictationOutcomeTest : public ::testing::TestWithParam<Row> {};

TEST_P(DictationOutcomeTest, RouteHandsItsOutcomeToTheReceiver)
{
    const Row& row = GetParam();
    FakeProxy proxy;
    ASSERT_TRUE(proxy.start());
    PipelineProxyScript script(proxy);
    FakeStream stream;
    TranscriptionService batch;
    batch.setApiKey(QStringLiteral("ovd_0123456789abcdef"));
    batch.setApiBaseURL(proxy.baseUrl() + QStringLiteral("/transcribe"));
    batch.setFormattingApiBaseURL(proxy.baseUrl() + QStringLiteral("/format-v2"));
    StreamHandOff handOff(stream, batch);
    DictationStores stores;
    // A day the wall clock is not at: the metric's stamp must come from here.
    ManualScheduler clock(QDateTime(QDate(2024, 2, 29), QTime(12, 0), Qt::UTC));

    const quint64 generation = handOff.beginRecording();
    if (row.script(script, stream))
        handOff.connected(generation, std::nullopt, QStringLiteral("[PIPE] ②"));

    DictationPipeline::Dictation dictation;
    dictation.generation = generation;
    dictation.wav = WAVWriter::addHeader(QByteArray(32000, '\1'), 16000).value_or(QByteArray());
    dictation.entryId = QStringLiteral("ENTRY");
    dictation.durationSeconds = 3.0;
    dictation.audioSizeBytes = 32000;
    dictation.peakLevel = 0.3f;
    dictation.test = row.test;

    auto alive = std::make_shared<int>(0);
    std::vector<DictationOutcome> outcomes;
    DictationPipeline::Parts inputs;
    inputs.handOff = &handOff;
    inputs.metrics = &stores.metrics;
    inputs.clock = &clock;
    inputs.modelDownload = &ModelDownloadStatus::shared();
    inputs.settings = row.settings;
    inputs.receiver.alive = alive;
    inputs.receiver.isCurrent = [](const DictationPipeline& p) { return !p.isCancelled(); };
    inputs.receiver.apply = [&outcomes](const DictationPipeline&, const DictationOutcome& o) { outcomes.push_back(o); };
    auto pipeline = std::make_shared<DictationPipeline>(std::move(dictation), std::move(inputs));
    pipeline->start();
    ASSERT_TRUE(waitUntil([&] { return pipeline->isFinished(); }, 20000));
    pipeline->join();

    ASSERT_EQ(outcomes.size(), 1u);
    row.expect(outcomes.front());
    for (const TranscriptionMetric& metric : stores.metrics.entries())
        EXPECT_EQ(metric.timestamp.toString(Qt::ISODateWithMs).toStdString(), clock.now().toString(Qt::ISODateWithMs).toStdString());
    const bool counted = std::holds_alternative<DictationOutcome::Delivered>(outcomes.front().result)
        || std::holds_alternative<DictationOutcome::Failed>(outcomes.front().result);
    EXPECT_EQ(stores.metrics.count(), counted ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Routes, DictationOutcomeTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
