#include "Helpers/Telemetry/DebugLogAnalyticsSink.h"

#include "Helpers/Base/DebugLog.h"

void DebugLogAnalyticsSink::logEvent(const QString& name, const QVariantMap& parameters)
{
    debugLog(formatEvent(name, parameters));
}

QString DebugLogAnalyticsSink::formatEvent(const QString& name, const QVariantMap& parameters)
{
    QString line = QStringLiteral("[ANALYTICS] ") + name;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        const QVariant& v = it.value();
        const QString value = v.typeId() == QMetaType::Bool ? (v.toBool() ? QStringLiteral("true") : QStringLiteral("false"))
                                                            : v.toString();
        line += QLatin1Char(' ') + it.key() + QLatin1Char('=') + value;
    }
    return line;
}
