#include "UI/Indicator/FallbackNotice.h"

#include "Core/Common/TranscriptionFailure.h"

QString fallbackNotice(const QString& reasonToken, bool ownKey)
{
    using Kind = TranscriptionFailureReason::Kind;
    QString why = QStringLiteral("Cloud failed");
    switch (TranscriptionFailureReason::kindOf(reasonToken).value_or(Kind::other)) {
    case Kind::network: why = QStringLiteral("No connection to the cloud"); break;
    case Kind::timeout: why = QStringLiteral("Cloud timed out"); break;
    case Kind::rateLimit: why = QStringLiteral("Cloud limit reached"); break;
    case Kind::unauthorized: why = ownKey ? QStringLiteral("API key refused") : QStringLiteral("Cloud refused this device"); break;
    case Kind::other: break;
    }
    return why + QStringLiteral(" \u2014 transcribed on this device");
}
