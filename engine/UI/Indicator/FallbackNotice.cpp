#include "UI/Indicator/FallbackNotice.h"

QString fallbackNotice(const QString& reasonToken, bool ownKey)
{
    QString why = QStringLiteral("Cloud failed");
    if (reasonToken == QLatin1String("network"))
        why = QStringLiteral("No connection to the cloud");
    else if (reasonToken == QLatin1String("timeout"))
        why = QStringLiteral("Cloud timed out");
    else if (reasonToken == QLatin1String("rate_limit"))
        why = QStringLiteral("Cloud limit reached");
    else if (reasonToken == QLatin1String("unauthorized"))
        why = ownKey ? QStringLiteral("API key refused") : QStringLiteral("Cloud refused this device");
    return why + QStringLiteral(" \u2014 transcribed on this device");
}
