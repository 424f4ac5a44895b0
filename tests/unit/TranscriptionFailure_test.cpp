/*
 * Pins the whole path of a failure's text: each client builds its description through FailureText
 * or the platform's NetworkError, and TranscriptionFailureReason::classify reads that text back
 * into a kind. The kind then yields a token, a window and the message the user reads. One table
 * ties every recognised word to all four results at once, and another checks each client's exact
 * wording, so a changed phrase that would slip into another kind fails here. A third holds tokenOf
 * and kindOf as inverses, and the rest pin the rate-limit window, the token and VPN rules of the
 * message, and RecordingError's descriptions.
 */
#include "Core/Common/TranscriptionFailure.h"
#include "Core/Recording/RecordingError.h"
#include "platform/NetworkError.h"

#include <gtest/gtest.h>

namespace {
using Kind = TranscriptionFailureReason::Kind;

// Every word and code the reading knows, each with the kind it gives and what the user reads.
TEST(TranscriptionFailureReason, ClassifiesByTheWordsOfTheDescriptionInOrder)
{
    // Each row gives the expected kind, token and message together; the window defaults to none,
    // so only the row whose description carries a tier object has to name one.
    struct Case {
        const char* text;
        Kind kind;
        const char* token;
        const char* message; // with a device token held and no VPN
        std::optional<QString> window = std::nullopt;
    };
    // One expected message per kind, as userFacingMessage gives it with a device token held and no
    // VPN; only the rate-limit row with the hour tier departs from these.
    const char* const timedOut = "Transcription timed out - try again";
    const char* const limited = "Rate limit reached - retry later";
    const char* const refused = "Authentication error — restart Orvane";
    const char* const offline = "Connection failed - check your internet";
    const char* const failed = "Transcription failed - try again";
    // The last row shows that a code not in the list reads as other, and "Server Trust evaluation
    // failed" is network by its wording alone.
    const Case cases[] = {
        {"The request timed out.", Kind::timeout, "timeout", timedOut},
        {"Error Domain=NSURLErrorDomain Code=-1001", Kind::timeout, "timeout", timedOut},
        {"Request Timed Out after 429 retries", Kind::timeout, "timeout", timedOut}, // time-out is tested first
        {"Transcription failed: HTTP 429: {\"tier\":\"hour\"}", Kind::rateLimit, "rate_limit",
         "Hourly limit reached - retry in an hour", QStringLiteral("hour")},
        {"Rate Limit exceeded", Kind::rateLimit, "rate_limit", limited},
        {"Transcription failed: HTTP 429 with 401 inside", Kind::rateLimit, "rate_limit", limited}, // before 401
        {"Transcription failed: HTTP 401: nope", Kind::unauthorized, "unauthorized", refused},
        {"UnAuthorized device", Kind::unauthorized, "unauthorized", refused},
        {"unauthorized over SSL", Kind::unauthorized, "unauthorized", refused}, // before network
        {"The Internet connection appears to be offline.", Kind::network, "network", offline},
        {"Could not connect to the server.", Kind::network, "network", offline},
        {"A server with the specified hostname could not be found.", Kind::network, "network", offline}, // no lookup
        {"code -1003", Kind::network, "network", offline},
        {"Transcription failed: Invalid API Key", Kind::unauthorized, "unauthorized", refused}, // the service's words
        {"An SSL error has occurred", Kind::network, "network", offline},
        {"Network is unreachable", Kind::network, "network", offline},
        {"The certificate for this server is invalid.", Kind::network, "network", offline},
        {"Server Trust evaluation failed", Kind::network, "network", offline},
        {"code -1009", Kind::network, "network", offline},
        {"code -1200", Kind::network, "network", offline},
        {"code -1202", Kind::network, "network", offline},
        {"A secure connection could not be made", Kind::network, "network", offline},
        {"Transcription failed: Failed to parse response", Kind::other, "error", failed},
        {"Model not loaded", Kind::other, "error", failed},
        {"code -1002", Kind::other, "error", failed},
    };
    // The window is checked on every row, so a window read from a description that is not a rate
    // limit would fail here too.
    for (const Case& c : cases) {
        const auto reason = TranscriptionFailureReason::classify(QString::fromUtf8(c.text));
        EXPECT_EQ(reason.kind(), c.kind) << c.text;
        EXPECT_EQ(reason.token(), QString::fromLatin1(c.token)) << c.text;
        EXPECT_EQ(reason.window(), c.window) << c.text;
        EXPECT_EQ(reason.userFacingMessage(true, {}), QString::fromUtf8(c.message)) << c.text;
    }
    // An unmatched description still hands back its own words through message().
    const auto other = TranscriptionFailureReason::classify(QStringLiteral("Something odd"));
    EXPECT_EQ(other.message(), QStringLiteral("Something odd"));
}

// What each client says when it fails, word for word, and the kind that reads back from it.
TEST(TranscriptionFailureReason, EachClientsDescriptionReadsAsItsKind)
{
    // description comes from the production builder, text is the wording it must produce, and kind
    // is what classify must read from that wording.
    struct Case {
        QString description;
        const char* text;
        Kind kind;
    };
    // Some rows show where the words stop: a 500 refusal is other, and "WebSocket connection
    // failed" is other, so the word connection alone does not make a network reason. The stream
    // server's "Invalid API Key" reads as unauthorized, and both "timed out" texts read as
    // timeout.
    const Case cases[] = {
        // Upload: a refused request carries its status and the body.
        {FailureText::httpRefusal(429, QStringLiteral(R"({"tier":"day"})")), R"(HTTP 429: {"tier":"day"})", Kind::rateLimit},
        {FailureText::httpRefusal(401, QStringLiteral("no")), "HTTP 401: no", Kind::unauthorized},
        {FailureText::httpRefusal(500, QStringLiteral("busy")), "HTTP 500: busy", Kind::other},
        {FailureText::uploadFailed(QStringLiteral("Text is empty")), "Transcription failed: Text is empty", Kind::other},
        {FailureText::uploadNotConfigured(), "Failed to initialize transcription engine", Kind::other},
        {FailureText::invalidAudio(), "Invalid audio data", Kind::other},
        // Stream.
        {FailureText::streamInvalidState(QStringLiteral("disconnected")), "Invalid state: disconnected", Kind::other},
        {FailureText::streamConnectionFailed(QStringLiteral("Bad URL")), "WebSocket connection failed: Bad URL", Kind::other},
        {FailureText::streamServerError(QStringLiteral("Invalid API Key")), "Scribe error: Invalid API Key", Kind::unauthorized},
        {FailureText::streamCommitTimedOut(), "Transcript commit timed out", Kind::timeout},
        {FailureText::streamNotStarted(), "Session did not start", Kind::other},
        // On-device.
        {FailureText::onDeviceLoading(), "Local model is still loading. Try again in a moment.", Kind::other},
        {FailureText::onDeviceNoSpeech(), "No speech detected.", Kind::other},
        {FailureText::onDeviceTimedOut(), "Local transcription timed out.", Kind::timeout},
        // The platform's network failures, by their wording (their codes are not in the text).
        {NetworkError::timedOut().errorDescription, "The request timed out.", Kind::timeout},
        {NetworkError::cannotFindHost().errorDescription, "A server with the specified hostname could not be found.", Kind::network},
        {NetworkError::cannotConnect().errorDescription, "Could not connect to the server.", Kind::network},
        {NetworkError::connectionLost().errorDescription, "The network connection was lost.", Kind::network},
        {NetworkError::offline().errorDescription, "The Internet connection appears to be offline.", Kind::network},
        {NetworkError::secureConnectionFailed().errorDescription,
         "An SSL error has occurred and a secure connection to the server cannot be made.", Kind::network},
        {NetworkError::certificateUntrusted().errorDescription, "The certificate for this server is invalid.", Kind::network},
        {NetworkError::badServerResponse().errorDescription, "There was a bad response from the server.", Kind::other},
        {NetworkError::badURL().errorDescription, "unsupported URL", Kind::other},
        {NetworkError::tooManyRedirects().errorDescription, "too many HTTP redirects", Kind::other},
        {NetworkError::cancelled().errorDescription, "cancelled", Kind::other},
        {NetworkError::unknown().errorDescription, "An unknown error occurred.", Kind::other},
    };
    // The wording is checked apart from the kind, so a changed builder shows as a text mismatch
    // and not only as a wrong kind.
    for (const Case& c : cases) {
        EXPECT_EQ(c.description, QString::fromUtf8(c.text));
        EXPECT_EQ(TranscriptionFailureReason::classify(c.description).kind(), c.kind) << c.text;
    }
    // httpRefusal puts the body after "HTTP 429: ", and the tier in that body still reads out as
    // the window.
    EXPECT_EQ(TranscriptionFailureReason::classify(FailureText::httpRefusal(429, QStringLiteral(R"({"tier":"day"})"))).window(),
              QStringLiteral("day"));
}

// The token is how a reason crosses to the log, the analytics and the fall-back notice, and back.
TEST(TranscriptionFailureReason, TokensNameTheKindsBothWays)
{
    // other's token is "error", not its kind's name; each token here is what tokenOf gives and
    // what kindOf reads back.
    const std::pair<Kind, const char*> tokens[] = {{Kind::rateLimit, "rate_limit"}, {Kind::timeout, "timeout"},
                                                   {Kind::unauthorized, "unauthorized"}, {Kind::network, "network"},
                                                   {Kind::other, "error"}};
    for (const auto& [kind, token] : tokens) {
        EXPECT_EQ(TranscriptionFailureReason::tokenOf(kind), QString::fromLatin1(token));
        EXPECT_EQ(TranscriptionFailureReason::kindOf(QString::fromLatin1(token)), kind) << token;
    }
    // kindOf matches tokens exactly: a capitalised "Network", the spaced "rate limit", the kind
    // name "other" and the empty string all give no kind, unlike classify, which ignores case in
    // descriptions.
    for (const char* unknown : {"", "Network", "rate limit", "other"})
        EXPECT_EQ(TranscriptionFailureReason::kindOf(QString::fromLatin1(unknown)), std::nullopt) << unknown;
}

// Tiers other than lower-case minute, hour and day, and texts with no readable string tier, keep
// the rateLimit kind but give the generic message; a tier is kept as written, so "Minute" is still
// a window.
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
        // If the kind is not rateLimit the row's other checks are meaningless, so ASSERT ends the
        // test there.
        ASSERT_EQ(reason.kind(), Kind::rateLimit) << c.text;
        EXPECT_EQ(reason.window(), c.window) << c.text;
        EXPECT_EQ(reason.userFacingMessage(true, {}), QString::fromUtf8(c.message)) << c.text;
    }
}

// Only an unauthorized reason reads the token argument here and only a network reason reads the
// VPN status; an other reason keeps its text with a VPN up.
TEST(TranscriptionFailureReason, MessagesReadTheTokenAndVpnState)
{
    const auto msg = [](const char* text, bool token, const VPNStatus& vpn) {
        return TranscriptionFailureReason::classify(QString::fromUtf8(text)).userFacingMessage(token, vpn);
    };
    const VPNStatus none;
    // With two VPN interfaces the message names the first, "utun3".
    const VPNStatus vpn{true, {QStringLiteral("utun3"), QStringLiteral("utun4")}};
    // A VPN that is up but names no interface gives "detected" in the parentheses.
    const VPNStatus vpnUnnamed{true, {}};
    EXPECT_EQ(msg("timed out", true, none), QStringLiteral("Transcription timed out - try again"));
    EXPECT_EQ(msg("bad", true, vpn), QStringLiteral("Transcription failed - try again"));
    // No device token turns a 401 into a retrying connection error instead of a request to
    // restart.
    EXPECT_EQ(msg("HTTP 401", false, none), QStringLiteral("Connection error — retrying..."));
    EXPECT_EQ(msg("HTTP 401", true, none), QStringLiteral("Authentication error — restart Orvane"));
    EXPECT_EQ(msg("offline", true, none), QStringLiteral("Connection failed - check your internet"));
    EXPECT_EQ(msg("offline", true, vpn), QStringLiteral("Connection failed - try disabling your VPN (utun3)"));
    EXPECT_EQ(msg("offline", true, vpnUnnamed), QStringLiteral("Connection failed - try disabling your VPN (detected)"));
}

// errorDescription gives a fixed sentence for each plain case and, for a wrapped
// TranscriptionClientError, the client's own description.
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
