#pragma once
// Usage events written into the engine's debug log; nothing leaves the machine.

#include "Helpers/Telemetry/AnalyticsSink.h"

class DebugLogAnalyticsSink : public AnalyticsSink {
public:
    void logEvent(const QString& name, const QVariantMap& parameters) override;
    // "[ANALYTICS] name key=value key=value", keys in sorted order.
    static QString formatEvent(const QString& name, const QVariantMap& parameters);
};
