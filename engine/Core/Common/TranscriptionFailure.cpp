/*
 * Builds the failure descriptions the transcription clients give, and reads any description back
 * into a TranscriptionFailureReason by searching it for status codes and key words in a fixed
 * order. The codes come from FailureText and NetworkError, so a refusal written by httpRefusal
 * carries its status where classify finds it. Each reason maps to a token for logs and analytics,
 * back again through kindOf, and to the short message the user is shown.
 */
#include "Core/Common/TranscriptionFailure.h"

#include "platform/NetworkError.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <span>

// ---------------------------------------------------------------------------
// The clients' descriptions

namespace FailureText {

// The status goes into the text as digits, which is what classify matches: httpRefusal(429, body)
// gives "HTTP 429: " and the body, read as a rate limit.
QString httpRefusal(int status, const QString& body) { return QStringLiteral("HTTP %1: %2").arg(status).arg(body); }
QString uploadFailed(const QString& message) { return QStringLiteral("Transcription failed: ") + message; }
QString uploadNotConfigured() { return QStringLiteral("Failed to initialize transcription engine"); }
QString invalidAudio() { return QStringLiteral("Invalid audio data"); }

QString streamInvalidState(const QString& detail) { return QStringLiteral("Invalid state: ") + detail; }
QString streamConnectionFailed(const QString& detail) { return QStringLiteral("WebSocket connection failed: ") + detail; }
QString streamServerError(const QString& message) { return QStringLiteral("Scribe error: ") + message; }
QString streamCommitTimedOut() { return QStringLiteral("Transcript commit timed out"); }
QString streamNotStarted() { return QStringLiteral("Session did not start"); }

// onDeviceTimedOut reads as a time-out through "timed out"; the other two match no kind's words
// and read as other.
QString onDeviceLoading() { return QStringLiteral("Local model is still loading. Try again in a moment."); }
QString onDeviceNoSpeech() { return QStringLiteral("No speech detected."); }
QString onDeviceTimedOut() { return QStringLiteral("Local transcription timed out."); }

} // namespace FailureText

// ---------------------------------------------------------------------------
// Reading the kind

namespace {
using Kind = TranscriptionFailureReason::Kind;

// What tells each kind: codes sought in the description as written (the
// platform's URL-error codes and the HTTP statuses, wherever they occur) and
// words sought in it lower-cased, so capitals do not hide them.
constexpr int kTimeoutCodes[] = {NetworkError::kTimedOut};
constexpr const char* kTimeoutWords[] = {"timed out"};

constexpr int kRateLimitCodes[] = {FailureText::kHttpTooManyRequests};
constexpr const char* kRateLimitWords[] = {"rate limit"};

constexpr int kUnauthorizedCodes[] = {FailureText::kHttpUnauthorized};
// A refused key of the user's comes back as the service's own words ("Invalid API Key"), without its status.
constexpr const char* kUnauthorizedWords[] = {"unauthorized", "api key"};

constexpr int kNetworkCodes[] = {NetworkError::kNotConnectedToInternet, NetworkError::kSecureConnectionFailed,
                                 NetworkError::kServerCertificateUntrusted, NetworkError::kCannotFindHost};
// A name that does not resolve is what a machine without a network meets first.
constexpr const char* kNetworkWords[] = {"network", "offline", "ssl", "certificate", "trust", "secure connection",
                                         "could not connect", "hostname could not be found"};

// Codes are matched as decimal substrings of the description as written, words against the
// lower-cased copy the caller makes once for all four kinds; a single hit is enough.
bool tells(const QString& description, const QString& lower, std::span<const int> codes,
           std::span<const char* const> words)
{
    for (const int code : codes) {
        if (description.contains(QString::number(code)))
            return true;
    }
    for (const char* word : words) {
        if (lower.contains(QLatin1String(word)))
            return true;
    }
    return false;
}
} // namespace

TranscriptionFailureReason TranscriptionFailureReason::classify(const QString& description)
{
    // Example: "Invalid API Key" has no digits, so no code can match, and of the words only "api
    // key" does, giving unauthorized.
    const QString lower = description.toLower();
    // The order decides: a timed-out 429 is a time-out, a 429 that names 401 a rate limit.
    if (tells(description, lower, kTimeoutCodes, kTimeoutWords))
        return {Kind::timeout};
    if (tells(description, lower, kRateLimitCodes, kRateLimitWords))
        return {Kind::rateLimit, parseRateLimitWindow(description)};
    if (tells(description, lower, kUnauthorizedCodes, kUnauthorizedWords))
        return {Kind::unauthorized};
    if (tells(description, lower, kNetworkCodes, kNetworkWords))
        return {Kind::network};
    // Only other keeps the description, so a text no kind claims is carried on unchanged.
    return {Kind::other, std::nullopt, description};
}

std::optional<QString> TranscriptionFailureReason::parseRateLimitWindow(const QString& text)
{
    // Parsing runs from the first "{" to the end, so a body after a prefix such as "HTTP 429: " is
    // read; text after the closing brace makes the parse fail and leaves no window.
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

QString TranscriptionFailureReason::tokenOf(Kind kind)
{
    switch (kind) {
    case Kind::rateLimit: return QStringLiteral("rate_limit");
    case Kind::timeout: return QStringLiteral("timeout");
    case Kind::unauthorized: return QStringLiteral("unauthorized");
    case Kind::network: return QStringLiteral("network");
    case Kind::other: return QStringLiteral("error");
    }
    // Reached only for a value outside the five kinds.
    return QString();
}

std::optional<TranscriptionFailureReason::Kind> TranscriptionFailureReason::kindOf(const QString& token)
{
    // Tries each kind's token in turn, so kindOf(tokenOf(k)) is k for every kind and "error" maps
    // to other; any other text gives nothing.
    for (const Kind kind : {Kind::rateLimit, Kind::timeout, Kind::unauthorized, Kind::network, Kind::other}) {
        if (tokenOf(kind) == token)
            return kind;
    }
    return std::nullopt;
}

QString TranscriptionFailureReason::userFacingMessage(bool deviceTokenHeld, const VPNStatus& vpn) const
{
    switch (m_kind) {
    case Kind::rateLimit:
        // With no window the comparisons are false, so a rate limit without a tier, or with any
        // other tier, gets the generic line.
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
        // Names the first reported interface, e.g. interfaces {"tun0", "tun1"} end in "(tun0)",
        // and says "detected" when the list is empty.
        if (vpn.active)
            return QStringLiteral("Connection failed - try disabling your VPN (")
                + (vpn.interfaces.isEmpty() ? QStringLiteral("detected") : vpn.interfaces.first()) + QLatin1Char(')');
        return QStringLiteral("Connection failed - check your internet");
    }
    return QString();
}
