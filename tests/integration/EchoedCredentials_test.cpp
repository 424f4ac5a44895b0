// A proxy (or the user's own service) that echoes the credential it was sent,
// in its error body and its headers, on every path that turns a reply into
// words: the upload, the formatting call, the stream's error frame and
// the device registration. The words that are logged, classified and shown
// (a retry shows them as they are) never hold the key or the token, and
// neither does the log file.

#include "Core/Common/TranscriptionFailure.h"
#include "Core/Stream/StreamError.h"
#include "Core/Stream/StreamProtocol.h"
#include "Core/Upload/TranscriptionService.h"
#include "Helpers/Account/DeviceTokenManager.h"
#include "Helpers/Base/BuildConfig.h"
#include "platform/HttpSession.h"
#include "support/FakeKeychain.h"
#include "support/FakeProxy.h"
#include "support/LogTail.h"
#include "support/QtTestPrinters.h"
#include "support/WaitScale.h"

#include <QFile>

#include <future>

#include <gtest/gtest.h>

namespace {

const QString kKey = QStringLiteral("gsk_EchoedUserKey0123456789xyz");
QString deviceToken() { return BuildConfig::deviceTokenPrefix() + QStringLiteral("9f8e7d6c5b4a39281706"); }

QByteArray echoed(const QString& credential)
{
    return QStringLiteral("Unauthorized: invalid credential '%1' (Authorization: Bearer %1)").arg(credential).toUtf8();
}

// A 401 that says the credential back, in its body and two headers.
FakeReply refusal(const QString& credential, bool json)
{
    const QByteArray body = json ? R"({"error":{"message":")" + echoed(credential) + R"("}})" : echoed(credential);
    FakeReply reply = json ? FakeReply::json(body, 401) : FakeReply::text(body, 401);
    reply.header("WWW-Authenticate", "Bearer realm=\"" + credential.toUtf8() + "\"");
    reply.header("X-Format-Provider", credential.toUtf8());
    return reply;
}

class EchoedCredentialsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(proxy.start()); }
    // Neither secret is anywhere in `text`.
    static ::testing::AssertionResult clean(const QString& text)
    {
        for (const QString& secret : {kKey, deviceToken()}) {
            if (text.contains(secret) || text.contains(secret.mid(4)))
                return ::testing::AssertionFailure() << "holds a secret: " << text.toStdString();
        }
        return ::testing::AssertionSuccess();
    }
    static QString logFile()
    {
        QFile file(DebugLog::shared().logPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    FakeProxy proxy;
};

TEST_F(EchoedCredentialsTest, NoPathPutsAnEchoedKeyOrTokenIntoWordsOrTheLog)
{
    // The credential each client was given: the user's key, or the device token.
    TranscriptionService client;
    const auto useCredential = [&](const QString& credential, const QString& path) {
        client.setApiKey(credential);
        client.setApiBaseURL(proxy.baseUrl() + path);
        client.setFormattingApiBaseURL(proxy.baseUrl() + QStringLiteral("/format-v2"));
    };
    const struct {
        const char* path;
        std::function<QString()> run; // the failure's words
        bool unauthorized;            // still recognised as a refused credential
    } rows[] = {
        {"upload with the user's key, JSON error",
         [&] {
             useCredential(kKey, QStringLiteral("/openai/v1/audio/transcriptions"));
             proxy.setHandler([](const FakeRequest&) { return refusal(kKey, true); });
             return client.transcribe(QByteArray(3200, 'a'), QStringLiteral("wav")).errorDescription();
         },
         true},
        {"upload with the device token, plain body",
         [&] {
             useCredential(deviceToken(), QStringLiteral("/transcribe"));
             proxy.setHandler([](const FakeRequest&) { return refusal(deviceToken(), false); });
             return client.transcribe(QByteArray(3200, 'a'), QStringLiteral("wav")).errorDescription();
         },
         true},
        {"formatting with the user's key",
         [&] {
             useCredential(kKey, QStringLiteral("/transcribe"));
             proxy.setHandler([](const FakeRequest&) { return refusal(kKey, true); });
             return client.format(QStringLiteral("a transcript long enough to be formatted"), std::nullopt).errorDescription();
         },
         true},
        {"formatting that succeeds and names the key as its provider",
         [&] {
             useCredential(kKey, QStringLiteral("/transcribe"));
             proxy.setHandler([](const FakeRequest&) {
                 return FakeReply::json(R"({"choices":[{"message":{"role":"assistant","content":"Formatted."}}]})")
                     .header("X-Format-Provider", kKey.toUtf8());
             });
             const auto reply = client.format(QStringLiteral("a transcript long enough to be formatted"), std::nullopt);
             return reply.ok() ? reply.text : reply.errorDescription();
         },
         false},
        {"the stream's error frame",
         [&] {
             useCredential(deviceToken(), QStringLiteral("/transcribe")); // the stream presents the same token
             const StreamProtocol::ServerFrame frame = StreamProtocol::parseServerFrame(
                 R"({"type":"error","message":")" + echoed(deviceToken()) + R"("})");
             return StreamError::serverError(frame.message).errorDescription();
         },
         false},
        {"the device registration",
         [&] {
             ScopedFakeKeychain keychain;
             proxy.setHandler([](const FakeRequest&) { return refusal(deviceToken(), true); });
             DeviceTokenManager::Options o;
             o.proxyBase = proxy.baseUrl();
             o.appToken = QStringLiteral("orvane_local_000000");
             o.tokenPrefix = BuildConfig::deviceTokenPrefix();
             o.hardwareUUID = [] { return QStringLiteral("HW-UUID-1"); };
             o.session = HttpSession::create();
             o.registrationTimeout = 2.0 * waitScale();
             DeviceTokenManager manager(o);
             auto done = std::make_shared<std::promise<std::optional<QString>>>();
             manager.registerIfNeeded([done](const std::optional<QString>& t) { done->set_value(t); });
             return done->get_future().get().value_or(QStringLiteral("(no token)"));
         },
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        LogTail log;
        const QString words = row.run();
        EXPECT_FALSE(words.isEmpty());
        EXPECT_TRUE(clean(words));
        const TranscriptionFailureReason reason = TranscriptionFailureReason::classify(words);
        if (row.unauthorized) {
            EXPECT_EQ(reason.kind(), TranscriptionFailureReason::Kind::unauthorized) << words.toStdString();
        }
        EXPECT_TRUE(clean(reason.userFacingMessage(true, {})));
        EXPECT_TRUE(clean(log.text()));
    }
    EXPECT_TRUE(clean(logFile()));
}

} // namespace
