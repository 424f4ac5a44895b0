#include "Core/Route/TranscriptionFailureReason.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {
bool containsAny(const QString& text, std::initializer_list<const char*> words)
{
    for (const char* word : words) {
        if (text.contains(QLatin1String(word)))
            return true;
    }
    return false;
}
} // namespace

TranscriptionFailureReason TranscriptionFailureReason::classify(const QString& description)
{
    const QString lower = description.toLower();
    // The order decides: a timed-out 429 is a time-out.
    if (description.contains(QLatin1String("-1001")) || lower.contains(QLatin1String("timed out")))
        return {Kind::timeout};
    if (description.contains(QLatin1String("429")) || lower.contains(QLatin1String("rate limit")))
        return {Kind::rateLimit, parseRateLimitWindow(description)};
    // A refused key of the user's comes back as the service's own words ("Invalid API Key"), without its status.
    if (description.contains(QLatin1String("401")) || containsAny(lower, {"unauthorized", "api key"}))
        return {Kind::unauthorized};
    // A name that does not resolve is what a machine without a network meets first.
    if (containsAny(lower, {"network", "offline", "ssl", "certificate", "trust", "secure connection", "could not connect",
                            "hostname could not be found"})
        || containsAny(description, {"-1009", "-1200", "-1202", "-1003"}))
        return {Kind::network};
    return {Kind::other, std::nullopt, description};
}

std::optional<QString> TranscriptionFailureReason::parseRateLimitWindow(const QString& text)
{
    const qsizetype brace = text.indexOf(QLatin1Char('{'));
    if (brace < 0)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(text.mid(brace).toUtf8());
    if (!doc.isObject())
        return std::nullopt;
    const QJsonValue tier = doc.object().value(QStringLiteral("tier"));
    if (!tier.isString())
        return std::nullopt;
    return tier.toString();
}

QString TranscriptionFailureReason::token() const
{
    switch (m_kind) {
    case Kind::rateLimit: return QStringLiteral("rate_limit");
    case Kind::timeout: return QStringLiteral("timeout");
    case Kind::unauthorized: return QStringLiteral("unauthorized");
    case Kind::network: return QStringLiteral("network");
    case Kind::other: return QStringLiteral("error");
    }
    return QString();
}

QString TranscriptionFailureReason::userFacingMessage(bool deviceTokenHeld, const VPNStatus& vpn) const
{
    switch (m_kind) {
    case Kind::rateLimit:
        if (m_window == QLatin1String("minute"))
            return QStringLiteral("Too many recordings - retry in a minute");
        if (m_window == QLatin1String("hour"))
            return QStringLiteral("Hourly limit reached - retry in an hour");
        if (m_window == QLatin1String("day"))
            return QStringLiteral("Daily limit reached - retry tomorrow");
        return QStringLiteral("Rate limit reached - retry later");
    case Kind::other: return QStringLiteral("Transcription failed - try again");
    case Kind::timeout: return QStringLiteral("Transcription timed out - try again");
    case Kind::unauthorized:
        return deviceTokenHeld ? QStringLiteral("Authentication error — restart Orvane")
                               : QStringLiteral("Connection error — retrying...");
    case Kind::network:
        if (vpn.active)
            return QStringLiteral("Connection failed - try disabling your VPN (")
                + (vpn.interfaces.isEmpty() ? QStringLiteral("detected") : vpn.interfaces.first()) + QLatin1Char(')');
        return QStringLiteral("Connection failed - check your internet");
    }
    return QString();
}
