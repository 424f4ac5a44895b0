// The line shown when the on-device model saved a dictation the cloud failed:
// it names the reason, short enough for the message card.

#include "Core/Common/TranscriptionFailure.h"
#include "Core/Upload/TranscriptionService.h"
#include "Core/Upload/TranscriptionWire.h"
#include "UI/Indicator/FallbackNotice.h"
#include "platform/curl/CurlErrors.h"

#include <QFile>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>

TEST(FallbackNotice, NamesTheCloudsFailureInOneShortLine)
{
    const struct {
        const char* token;
        bool ownKey;
        const char* line;
    } cases[] = {
        {"network", true, "No connection to the cloud \u2014 transcribed on this device"},
        {"timeout", true, "Cloud timed out \u2014 transcribed on this device"},
        {"rate_limit", true, "Cloud limit reached \u2014 transcribed on this device"},
        {"unauthorized", true, "API key refused \u2014 transcribed on this device"},
        {"unauthorized", false, "Cloud refused this device \u2014 transcribed on this device"},
        {"error", true, "Cloud failed \u2014 transcribed on this device"},
        {"", false, "Cloud failed \u2014 transcribed on this device"},
    };
    for (const auto& c : cases) {
        const QString line = fallbackNotice(QString::fromLatin1(c.token), c.ownKey);
        EXPECT_EQ(line, QString::fromUtf8(c.line)) << c.token;
        EXPECT_LE(line.size(), 60) << "two lines of the 320-point card at most";
    }
}

namespace {
// The description a failed upload hands on, as the clients word it.
QString networkFailure(CURLcode code, long osErrno)
{
    return TranscriptionService::errorDescription(CurlErrors::toNetworkError(code, osErrno));
}
QString replyFailure(int status, const QByteArray& body)
{
    HttpResponse reply;
    reply.statusCode = status;
    reply.body = body;
    return TranscriptionService::errorDescription(
        TranscriptionService::TranscriptionError::failed(*TranscriptionWire::replyErrorMessage(reply)));
}
} // namespace

// From what happened on the wire to the words on screen: each way the cloud
// can fail is told as what it was, both after the on-device model saved the
// dictation and when nothing did.
TEST(FallbackNotice, EachWayTheCloudFailsIsToldAsWhatHappened)
{
    const QString noConnection = QStringLiteral("No connection to the cloud \u2014 transcribed on this device");
    const QString checkInternet = QStringLiteral("Connection failed - check your internet");
    const struct {
        const char* what;
        QString description;
        bool ownKey;
        QString notice;
        QString failure; // when the on-device model is off or failed too
    } cases[] = {
        {"no network: the name does not resolve", networkFailure(CURLE_COULDNT_RESOLVE_HOST, 0), true, noConnection,
         checkInternet},
        {"no route to the network", networkFailure(CURLE_COULDNT_CONNECT, ENETUNREACH), true, noConnection, checkInternet},
        {"connection refused", networkFailure(CURLE_COULDNT_CONNECT, ECONNREFUSED), false, noConnection, checkInternet},
        {"connection dropped", networkFailure(CURLE_RECV_ERROR, ECONNRESET), false, noConnection, checkInternet},
        {"timed out", networkFailure(CURLE_OPERATION_TIMEDOUT, 0), false,
         QStringLiteral("Cloud timed out \u2014 transcribed on this device"),
         QStringLiteral("Transcription timed out - try again")},
        {"HTTP 503", replyFailure(503, "upstream down"), false,
         QStringLiteral("Cloud failed \u2014 transcribed on this device"), QStringLiteral("Transcription failed - try again")},
        {"HTTP 500 with the service's message", replyFailure(500, R"({"error":{"message":"Internal error"}})"), true,
         QStringLiteral("Cloud failed \u2014 transcribed on this device"), QStringLiteral("Transcription failed - try again")},
        {"HTTP 401 from the proxy", replyFailure(401, "device token rejected"), false,
         QStringLiteral("Cloud refused this device \u2014 transcribed on this device"),
         QStringLiteral("Authentication error \u2014 restart Orvane")},
        {"HTTP 401 for the user's key", replyFailure(401, R"({"error":{"message":"Invalid API Key"}})"), true,
         QStringLiteral("API key refused \u2014 transcribed on this device"),
         QStringLiteral("Authentication error \u2014 restart Orvane")},
        {"HTTP 429", replyFailure(429, R"({"tier":"minute"})"), false,
         QStringLiteral("Cloud limit reached \u2014 transcribed on this device"),
         QStringLiteral("Too many recordings - retry in a minute")},
    };
    for (const auto& c : cases) {
        const TranscriptionFailureReason reason = TranscriptionFailureReason::classify(c.description);
        EXPECT_EQ(fallbackNotice(reason.token(), c.ownKey), c.notice) << c.what << ": " << c.description.toStdString();
        EXPECT_EQ(reason.userFacingMessage(true, {}), c.failure) << c.what << ": " << c.description.toStdString();
    }
}

// The README's troubleshooting explains each reason a user can read after a
// fall-back; a reason added here without a word there leaves users guessing.
TEST(FallbackNotice, TheReadmeExplainsEveryReasonItCanName)
{
    QFile readme(qEnvironmentVariable("ORVANE_SOURCE_DIR") + QStringLiteral("/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly)) << "ORVANE_SOURCE_DIR must name the source tree";
    const QString text = QString::fromUtf8(readme.readAll()).simplified();
    const char* tokens[] = {"network", "timeout", "rate_limit", "unauthorized", "error"};
    for (const char* token : tokens) {
        // The user's-key route is this build's cloud; the proxy's refusal needs a proxy built in.
        const QString line = fallbackNotice(QString::fromLatin1(token), true);
        const QString why = line.left(line.indexOf(QStringLiteral(" \u2014 ")));
        EXPECT_TRUE(text.contains(QLatin1Char('"') + why)) << "README.md does not explain \"" << why.toStdString() << '"';
    }
}
