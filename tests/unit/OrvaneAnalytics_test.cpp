/*
 * Checks that each OrvaneAnalytics helper turns its arguments into one named event with a
 * parameter map. A recording sink is installed through the static setSink before each test and
 * reset after it. The second test clears the sink to reach the default path, then checks the debug
 * log through LogTail. In those log lines the parameters appear sorted by key, so "cache_hit"
 * comes before "model".
 */
#include "Helpers/Telemetry/DebugLogAnalyticsSink.h"
#include "Helpers/Telemetry/OrvaneAnalytics.h"
#include "support/LogTail.h"

#include <gtest/gtest.h>

namespace {
// Keeps every event in call order, so the test can compare them by index against the expected
// list.
class RecordingSink : public AnalyticsSink {
public:
    void logEvent(const QString& name, const QVariantMap& parameters) override { events.append({name, parameters}); }
    QList<QPair<QString, QVariantMap>> events;
};

class OrvaneAnalyticsTest : public ::testing::Test {
protected:
    void SetUp() override { OrvaneAnalytics::setSink(sink); }
    // The sink is static, so resetting it to null here keeps the recording sink from reaching
    // later tests.
    void TearDown() override { OrvaneAnalytics::setSink(nullptr); }
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};
} // namespace

TEST_F(OrvaneAnalyticsTest, EventsCarryTheirNamesAndParameterKinds)
{
    OrvaneAnalytics::recordingStarted(QStringLiteral("cloud"), QStringLiteral("Editor"));
    // With no target app, the expected event carries "unknown" for target_app.
    OrvaneAnalytics::recordingStarted(QStringLiteral("local"), std::nullopt);
    OrvaneAnalytics::recordingCompleted(3.5, 112'000);
    OrvaneAnalytics::onboardingStep(2, QStringLiteral("Microphone"));
    OrvaneAnalytics::formattingUsed(QStringLiteral("fmt-model"), true);
    OrvaneAnalytics::transcriptionFailure(QStringLiteral("cloud"), QStringLiteral("m"), QStringLiteral("timeout"));
    // The value "dark" is not in the expected parameters; only the setting name is sent.
    OrvaneAnalytics::settingChanged(QStringLiteral("theme"), QStringLiteral("dark"));
    OrvaneAnalytics::logEvent(QStringLiteral("menu_opened"));

    const QList<QPair<QString, QVariantMap>> expected{
        {"recording_started", {{"mode", "cloud"}, {"target_app", "Editor"}}},
        {"recording_started", {{"mode", "local"}, {"target_app", "unknown"}}},
        {"recording_completed", {{"duration_sec", 3.5}, {"audio_size_bytes", qint64(112'000)}}},
        {"onboarding_step", {{"step_number", 2}, {"step_name", "Microphone"}}},
        {"formatting_used", {{"model", "fmt-model"}, {"cache_hit", true}}},
        {"transcription_failure", {{"mode", "cloud"}, {"model", "m"}, {"failure_reason", "timeout"}}},
        {"setting_changed", {{"setting_name", "theme"}}},
        {"menu_opened", {}},
    };
    // ASSERT stops the test before the loop indexes past a shorter event list.
    ASSERT_EQ(sink->events.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(sink->events[i].first, expected[i].first);
        // Streaming the event name labels which event's parameters differed.
        EXPECT_EQ(sink->events[i].second, expected[i].second) << expected[i].first.toStdString();
    }
    // Map equality may accept a value of another numeric type, so these checks pin duration_sec to
    // double and cache_hit to bool.
    EXPECT_EQ(sink->events[2].second.value("duration_sec").typeId(), QMetaType::Double);
    EXPECT_EQ(sink->events[4].second.value("cache_hit").typeId(), QMetaType::Bool);
}

TEST_F(OrvaneAnalyticsTest, DefaultSinkWritesTheEventToTheDebugLog)
{
    // A null sink sends events down the default path, which writes one debug log line per event.
    OrvaneAnalytics::setSink(nullptr);
    LogTail log;
    OrvaneAnalytics::formattingUsed(QStringLiteral("fmt-model"), false);
    OrvaneAnalytics::recordingCompleted(1.25, 40'000);
    EXPECT_EQ(log.messages(), (QStringList{
                                  "[ANALYTICS] formatting_used cache_hit=false model=fmt-model",
                                  "[ANALYTICS] recording_completed audio_size_bytes=40000 duration_sec=1.25",
                              }));
}
