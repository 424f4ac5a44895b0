#pragma once
// Where usage events go: one operation, an event name with its parameters.

#include <QString>
#include <QVariantMap>

class AnalyticsSink {
public:
    virtual ~AnalyticsSink() = default;
    // May be called from any thread.
    virtual void logEvent(const QString& name, const QVariantMap& parameters) = 0;
};
