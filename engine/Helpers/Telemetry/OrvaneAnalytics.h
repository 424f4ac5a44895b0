#pragma once
// The engine's usage events and their parameter keys, handed to the analytics
// sink. Stateless apart from the sink; callable from any thread.

#include "Helpers/Telemetry/AnalyticsSink.h"

#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>

namespace OrvaneAnalytics {

void recordingStarted(const QString& mode, const std::optional<QString>& targetApp);
void recordingCompleted(double durationSec, qint64 audioSizeBytes);
void onboardingStep(int number, const QString& name);
void formattingUsed(const QString& model, bool cacheHit);
void transcriptionFailure(const QString& mode, const QString& model, const QString& failureReason);
// Only the setting's name is sent; its value stays on the machine.
void settingChanged(const QString& name, const QVariant& value);

// For the events that callers send directly ("menu_opened", "mic_changed", "transcription_success").
void logEvent(const QString& name, const QVariantMap& parameters = {});

// Installs the sink; nullptr restores the default (the debug log).
void setSink(std::shared_ptr<AnalyticsSink> sink);

} // namespace OrvaneAnalytics
