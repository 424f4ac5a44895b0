/*
 * Checks how TranscriptionFailureReason::classify reads a free-text failure description into a
 * kind, a token, an optional rate-limit window and a user-facing message. It also checks what
 * errorDescription gives for each RecordingError case. Each table is walked in a loop that streams
 * the input text into any failure, so a broken row names itself. Several rows hold words of two
 * kinds at once, and their expected kinds fix the order of the tests classify runs: time-out, then
 * rate limit, then unauthorized, then network, with anything unmatched falling to other.
 */
#include "Core/Recording/RecordingError.h"
#include "Core/Route/TranscriptionFailureReason.h"

#include <gtest/gtest.h>

namespace {
using Kind = TranscriptionFailureReason::Kind;

// Matching ignores letter case, as "Timed Out", "Rate Limit" and "UnAuthorized" show, and bare
// codes in the text are read as well as words; "Invalid API Key" counts as unauthorized with no
// status number present.
TEST(TranscriptionFailureReason, ClassifiesByTheWordsOfTheDescriptionInOrder)
{
    struct Case {
        const char* text;
        Kind kind;
        const char* token;
    };
    const Case cases[] = {
        {"The request timed out.", Kind::timeout, "timeout"},
        {"Error Domain=NSURLErrorDomain Code=-1001", Kind::timeout, "timeout"},
        {"Request Timed Out after 429 retries", Kind::timeout, "timeout"}, // time-out is tested first
        {"Transcription failed: HTTP 429: {\"tier\":\"hour\"}", Kind::rateLimit, "rate_limit"},
        {"Rate Limit exceeded", Kind::rateLimit, "rate_limit"},
        {"Transcription failed: HTTP 429 with 401 inside", Kind::rateLimit, "rate_limit"}, // before 401
        {"Transcription failed: HTTP 401: nope", Kind::unauthorized, "unauthorized"},
        {"UnAuthorized device", Kind::unauthorized, "unauthorized"},
        {"unauthorized over SSL", Kind::unauthorized, "unauthorized"}, // before network
        {"The Internet connection appears to be offline.", Kind::network, "network"},
        {"Could not connect to the server.", Kind::network, "network"},
        {"A server with the specified hostname could not be found.", Kind::network, "network"}, // no network: no lookup
        {"code -1003", Kind::network, "network"},
        {"Transcription failed: Invalid API Key", Kind::unauthorized, "unauthorized"}, // the service's own words
        {"An SSL error has occurred", Kind::network, "network"},
        {"Network is unreachable", Kind::network, "network"},
        {"The certificate for this server is invalid.", Kind::network, "network"},
        {"code -1009", Kind::network, "network"},
        {"code -1200", Kind::network, "network"},
        {"code -1202", Kind::network, "network"},
        {"A secure connection could not be made", Kind::network, "network"},
        {"Transcription failed: Failed to parse response", Kind::other, "error"},
        {"Model not loaded", Kind::other, "error"},
    };
    // Kind and token are checked together so the kind-to-token naming, such as other giving
    // "error", cannot drift from the classification.
    for (const Case& c : cases) {
        const auto reason = TranscriptionFailureReason::classify(QString::fromUtf8(c.text));
        EXPECT_EQ(reason.kind(), c.kind) << c.text;
        EXPECT_EQ(reason.token(), QString::fromLatin1(c.token)) << c.text;
    }
    // An unmatched description still hands back its own words through message(), though its kind
    // says only other.
    const auto other = TranscriptionFailureReason::classify(QStringLiteral("Something odd"));
    EXPECT_EQ(other.message(), QStringLiteral("Something odd"));
}

// The window is the "tier" string of a JSON object in the description, kept as written, so
// "Minute" stays capitalised. Only lower-case minute, hour and day get their own messages; any
// other tier, a non-string tier, no JSON, broken JSON or an array all give the generic rate-limit
// text while the kind stays rateLimit.
TEST(TranscriptionFailureReason, RateLimitWindowAndItsMessage)
{
    struct Case {
        const char* text;
        std::optional<QString> window;
        const char* message;
    };
    const Case cases[] = {
        {R"(Transcription failed: HTTP 429: {"error":"limit","tier":"minute"})", QStringLiteral("minute"),
         "Too many recordings - retry in a minute"},
        {R"(HTTP 429: {"tier":"hour"})", QStringLiteral("hour"), "Hourly limit reached - retry in an hour"},
        {R"(HTTP 429: {"tier":"day"})", QStringLiteral("day"), "Daily limit reached - retry tomorrow"},
        {R"(HTTP 429: {"tier":"week"})", QStringLiteral("week"), "Rate limit reached - retry later"},
        {R"(HTTP 429: {"tier":"Minute"})", QStringLiteral("Minute"), "Rate limit reached - retry later"},
        {R"(HTTP 429: {"tier":3})", std::nullopt, "Rate limit reached - retry later"},
        {"HTTP 429: slow down", std::nullopt, "Rate limit reached - retry later"},
        {R"(rate limit {not json)", std::nullopt, "Rate limit reached - retry later"},
        {R"(HTTP 429: ["tier","hour"])", std::nullopt, "Rate limit reached - retry later"},
    };
    for (const Case& c : cases) {
        const auto reason = TranscriptionFailureReason::classify(QString::fromUtf8(c.text));
        // ASSERT rather than EXPECT: with the wrong kind the window and message checks would mean
        // nothing, so the test stops at the first such row.
        ASSERT_EQ(reason.kind(), Kind::rateLimit) << c.text;
        EXPECT_EQ(reason.window(), c.window) << c.text;
        EXPECT_EQ(reason.userFacingMessage(true, {}), QString::fromUtf8(c.message)) << c.text;
    }
}

// userFacingMessage reads its arguments by kind: unauthorized reads whether a device token is
// held, network reads the VPN status, and other keeps its text even with a VPN up.
TEST(TranscriptionFailureReason, MessagesReadTheTokenAndVpnState)
{
    const auto msg = [](const char* text, bool token, const VPNStatus& vpn) {
        return TranscriptionFailureReason::classify(QString::fromUtf8(text)).userFacingMessage(token, vpn);
    };
    const VPNStatus none;
    // An active VPN with two interface names; the network message shows only the first.
    const VPNStatus vpn{true, {QStringLiteral("utun3"), QStringLiteral("utun4")}};
    const VPNStatus vpnUnnamed{true, {}};
    EXPECT_EQ(msg("timed out", true, none), QStringLiteral("Transcription timed out - try again"));
    EXPECT_EQ(msg("bad", true, vpn), QStringLiteral("Transcription failed - try again"));
    // Without a device token a 401 reads as a connection error being retried rather than as an
    // authentication failure.
    EXPECT_EQ(msg("HTTP 401", false, none), QStringLiteral("Connection error — retrying..."));
    EXPECT_EQ(msg("HTTP 401", true, none), QStringLiteral("Authentication error — restart Orvane"));
    EXPECT_EQ(msg("offline", true, none), QStringLiteral("Connection failed - check your internet"));
    EXPECT_EQ(msg("offline", true, vpn), QStringLiteral("Connection failed - try disabling your VPN (utun3)"));
    EXPECT_EQ(msg("offline", true, vpnUnnamed), QStringLiteral("Connection failed - try disabling your VPN (detected)"));
}

// Each plain RecordingError has a fixed sentence, while a RecordingFailure carrying a
// TranscriptionClientError passes the client's description through unchanged.
TEST(RecordingError, DescribesEachCase)
{
    EXPECT_EQ(errorDescription(RecordingError::notConfigured), QStringLiteral("Please configure your API key in Settings"));
    EXPECT_EQ(errorDescription(RecordingError::noMicrophonePermission), QStringLiteral("Microphone permission is required"));
    EXPECT_EQ(errorDescription(RecordingError::audioReadFailed), QStringLiteral("Failed to read recorded audio"));
    EXPECT_EQ(errorDescription(RecordingError::transcriptionFailed), QStringLiteral("Transcription failed"));
    EXPECT_EQ(errorDescription(RecordingFailure(TranscriptionClientError{QStringLiteral("The request timed out.")})),
              QStringLiteral("The request timed out."));
}
} // namespace
