#include "Helpers/Telemetry/OrvaneAnalytics.h"

#include "Helpers/Telemetry/DebugLogAnalyticsSink.h"

#include <QMutex>

namespace {
QMutex sinkMutex;

std::shared_ptr<AnalyticsSink>& sinkSlot()
{
    static std::shared_ptr<AnalyticsSink> sink = std::make_shared<DebugLogAnalyticsSink>();
    return sink;
}

std::shared_ptr<AnalyticsSink> currentSink()
{
    QMutexLocker lock(&sinkMutex);
    return sinkSlot();
}
} // namespace

namespace OrvaneAnalytics {

void setSink(std::shared_ptr<AnalyticsSink> sink)
{
    QMutexLocker lock(&sinkMutex);
    sinkSlot() = sink ? std::move(sink) : std::make_shared<DebugLogAnalyticsSink>();
}

void logEvent(const QString& name, const QVariantMap& parameters)
{
    currentSink()->logEvent(name, parameters);
}

void recordingStarted(const QString& mode, const std::optional<QString>& targetApp)
{
    logEvent(QStringLiteral("recording_started"),
             {{QStringLiteral("mode"), mode}, {QStringLiteral("target_app"), targetApp.value_or(QStringLiteral("unknown"))}});
}

void recordingCompleted(double durationSec, qint64 audioSizeBytes)
{
    logEvent(QStringLiteral("recording_completed"),
             {{QStringLiteral("duration_sec"), durationSec}, {QStringLiteral("audio_size_bytes"), audioSizeBytes}});
}

void onboardingStep(int number, const QString& name)
{
    logEvent(QStringLiteral("onboarding_step"),
             {{QStringLiteral("step_number"), number}, {QStringLiteral("step_name"), name}});
}

void formattingUsed(const QString& model, bool cacheHit)
{
    logEvent(QStringLiteral("formatting_used"), {{QStringLiteral("model"), model}, {QStringLiteral("cache_hit"), cacheHit}});
}

void transcriptionFailure(const QString& mode, const QString& model, const QString& failureReason)
{
    logEvent(QStringLiteral("transcription_failure"), {{QStringLiteral("mode"), mode},
                                                       {QStringLiteral("model"), model},
                                                       {QStringLiteral("failure_reason"), failureReason}});
}

void settingChanged(const QString& name, const QVariant& value)
{
    Q_UNUSED(value);
    logEvent(QStringLiteral("setting_changed"), {{QStringLiteral("setting_name"), name}});
}

} // namespace OrvaneAnalytics
