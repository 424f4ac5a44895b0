// A proxy (or the user's own service) that echoes the credential it was sent,
// in its error body, its headers and every field of a reply that succeeds, on
// every path that turns a reply into words: the upload, the formatting call,
// the stream's frames (its result too) and the device registration. The words
// that are logged, classified, shown, pasted and kept (a retry shows them as
// they are) never hold the key or the token, and neither does the log file.

#include "Core/Common/TranscriptionFailure.h"
#include "Core/OnDevice/LocalTranscriptionService.h"
#include "Core/Stream/RealtimeTranscriptionService.h"
#include "Core/Stream/StreamError.h"
#include "Core/Stream/StreamProtocol.h"
#include "Core/Upload/TranscriptionService.h"
#include "Helpers/Account/DeviceTokenManager.h"
#include "Helpers/Base/BuildConfig.h"
#include "platform/HttpSession.h"
#include "platform/XdgPaths.h"
#include "support/CompletionProbe.h"
#include "support/DesktopEngineStage.h"
#include "support/EngineProcess.h"
#include "support/FakeKeychain.h"
#include "support/FakeProxy.h"
#include "support/FakeWebSocketServer.h"
#include "support/LogTail.h"
#include "support/fake/ManualScheduler.h"
#include "support/QtTestPrinters.h"
#include "support/TinyWhisperModel.h"
#include "support/WaitScale.h"
#include "support/XPasteWindow.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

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

// A reply that succeeds, the credential in every field a proxy or service
// might fill: the transcript, the names it gives itself, its timing headers.
// The words around it are a person's, kept as said (a "bearer" among them).
FakeReply echoingTranscript(const QString& credential)
{
    const QJsonObject body{{QStringLiteral("text"), QStringLiteral("the pall bearer said ") + credential},
                           {QStringLiteral("language"), credential},
                           {QStringLiteral("x_groq"), QJsonObject{{QStringLiteral("id"), credential}}}};
    FakeReply reply = FakeReply::json(QJsonDocument(body).toJson(QJsonDocument::Compact));
    for (const char* header : {"X-Format-Provider", "X-Timing-Worker", "X-Timing-Groq", "X-Format-Latency", "X-Request-Id"})
        reply.header(header, credential.toUtf8());
    return reply;
}

// The stream's frames after the commit, the credential in every field of each.
QList<QByteArray> echoingStreamFrames(const QString& credential)
{
    const auto frame = [](const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); };
    return {frame({{QStringLiteral("type"), QStringLiteral("partial")}, {QStringLiteral("text"), credential}}),
            frame({{QStringLiteral("type"), QStringLiteral("transcript")}, {QStringLiteral("text"), QStringLiteral("heard ") + credential}}),
            frame({{QStringLiteral("type"), QStringLiteral("result")},
                   {QStringLiteral("text"), QStringLiteral("The pall bearer heard ") + credential + QLatin1Char('.')},
                   {QStringLiteral("format"), credential},
                   {QStringLiteral("provider"), QString::fromUtf8(echoed(credential))},
                   {QStringLiteral("fallback"), credential},
                   {QStringLiteral("model"), credential}})};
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

    // A stream of the real client that was ready, committed, and answered
    // with `frames`: every text of its result, or its failure.
    QString streamResult(const QString& token, const QList<QByteArray>& frames)
    {
        FakeWebSocketServer::Script script;
        script.commitReplies = frames;
        stream.setScript(script);
        ManualScheduler clock;
        RealtimeTranscriptionService client(clock);
        CompletionProbe<std::optional<RealtimeTranscriptionService::Error>> connected;
        client.connect(stream.baseUrl(), token, QStringLiteral("DEVICE"), QStringLiteral("en"), {}, connected.callback());
        if (!connected.wait() || connected.value())
            return QStringLiteral("(no stream)");
        CompletionProbe<std::variant<ScribeResult, RealtimeTranscriptionService::Error>> answered;
        client.commitAndWaitForResult(std::nullopt, answered.callback());
        if (!answered.wait())
            return QStringLiteral("(no result)");
        const auto outcome = answered.value();
        client.disconnect();
        if (const auto* error = std::get_if<RealtimeTranscriptionService::Error>(&outcome))
            return RealtimeTranscriptionService::errorDescription(*error);
        const ScribeResult& result = std::get<ScribeResult>(outcome);
        return QStringList{result.text, result.rawTranscript.value_or(QString()), result.format,
                           result.provider.value_or(QString())}
            .join(QLatin1Char('|'));
    }

    FakeProxy proxy;
    FakeWebSocketServer stream;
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
    // The name the last reply gave its formatter (logged and kept).
    const auto provider = [&] {
        const auto timing = client.lastProxyTiming();
        return timing ? timing->formatProvider.value_or(QString()) : QStringLiteral("(no timing)");
    };
    const struct {
        const char* path;
        std::function<QString()> run; // the words it gave (a failure's, or a reply's fields)
        bool unauthorized;            // still recognised as a refused credential
        const char* delivers = nullptr; // a reply that succeeds: the words its text starts with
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
        {"formatting that succeeds, the key in its text and as its provider",
         [&] {
             useCredential(kKey, QStringLiteral("/transcribe"));
             proxy.setHandler([](const FakeRequest&) {
                 return FakeReply::json(R"({"choices":[{"message":{"role":"assistant","content":"Formatted: )"
                                        + kKey.toUtf8() + R"("}}]})")
                     .header("X-Format-Provider", kKey.toUtf8());
             });
             const auto reply = client.format(QStringLiteral("a transcript long enough to be formatted"), std::nullopt);
             return reply.ok() ? reply.text + QLatin1Char('|') + provider() : reply.errorDescription();
         },
         false, "Formatted: [REDACTED]|"},
        {"upload that succeeds with the user's key in every field",
         [&] {
             useCredential(kKey, QStringLiteral("/openai/v1/audio/transcriptions"));
             proxy.setHandler([](const FakeRequest&) { return echoingTranscript(kKey); });
             const auto reply = client.transcribe(QByteArray(3200, 'a'), QStringLiteral("wav"));
             return reply.ok() ? reply.text + QLatin1Char('|') + provider() : reply.errorDescription();
         },
         false, "the pall bearer said [REDACTED]|"},
        {"upload that succeeds with the device token in every field",
         [&] {
             useCredential(deviceToken(), QStringLiteral("/transcribe"));
             proxy.setHandler([](const FakeRequest&) { return echoingTranscript(deviceToken()); });
             const auto reply = client.transcribe(QByteArray(3200, 'a'), QStringLiteral("wav"));
             return reply.ok() ? reply.text + QLatin1Char('|') + provider() : reply.errorDescription();
         },
         false, "the pall bearer said [REDACTED]|"},
        {"the stream's partial, transcript and result, the token in every field",
         [&] { return streamResult(deviceToken(), echoingStreamFrames(deviceToken())); },
         false, "The pall bearer heard [REDACTED].|heard [REDACTED]|"},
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
        if (row.delivers)
            EXPECT_TRUE(words.startsWith(QString::fromUtf8(row.delivers))) << words.toStdString();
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

// The real engine program and the proxy that registered its device token,
// echoing that token in every field of each reply: a dictation the stream
// answers, and one the upload and the formatting call answer after the stream
// dropped. What is pasted, History, the metrics and the log never hold it.
class EchoedCredentialsInDictation : public ::testing::Test {
protected:
    static QString token() { return BuildConfig::deviceTokenPrefix() + QStringLiteral("e40c4ed0c0ffee5eed17"); }

    void SetUp() override
    {
        if (const QString missing = stage.missingPart(); !missing.isEmpty())
            GTEST_SKIP() << missing.toStdString();
        ASSERT_TRUE(stage.ready(QStringLiteral("Words for a proxy that says every credential back.")));
        FakeWebSocketServer::Script script;
        script.commitReplies = echoingStreamFrames(token());
        stage.stream.setScript(script);
        stage.proxy.setHandler([](const FakeRequest& r) {
            if (r.path == "/register-device")
                return FakeReply::json(R"({"token":")" + token().toUtf8() + R"(","echo":")" + token().toUtf8() + R"("})");
            if (r.path == "/transcribe")
                return echoingTranscript(QStringLiteral("these words went up to the proxy ") + token());
            if (r.path == "/format-v2") {
                return FakeReply::json(R"({"choices":[{"message":{"role":"assistant","content":"Formatted for )"
                                       + token().toUtf8() + R"("}}],"model":")" + token().toUtf8() + R"("})")
                    .header("X-Format-Provider", token().toUtf8())
                    .header("X-Format-Latency", token().toUtf8());
            }
            return FakeReply::json(R"({"echo":")" + token().toUtf8() + R"("})").header("X-Echo", token().toUtf8());
        });
        ASSERT_TRUE(stage.proxy.start());
        stage.writeDictationSettings();
        ASSERT_TRUE(QDir().mkpath(LocalTranscriptionService::defaultDownloadBase()));
        ASSERT_TRUE(TinyWhisperModel::write(
            QDir(LocalTranscriptionService::defaultDownloadBase()).filePath(QStringLiteral("ggml-small.bin"))));
        QFile::remove(EngineProcess::debugLogPath());
        ASSERT_TRUE(QDir(dataFolder()).removeRecursively()); // only this test's dictations
        ASSERT_TRUE(stage.startEngine());
        ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("Hotkey listener started successfully")))
            << EngineProcess::logMessages().join('\n').toStdString();
        // Registered: the stream and the upload present the token from here on.
        ASSERT_TRUE(QTest::qWaitFor([] { return !EngineProcess::logMessages().filter(QStringLiteral("Device token ready: ")).isEmpty(); },
                                    scaledWaitMs(20000)))
            << EngineProcess::logMessages().join('\n').toStdString();
    }
    void TearDown() override { EXPECT_TRUE(stage.finish(HasFailure())); }

    static QString dataFolder() { return XdgPaths::dataHome() + QStringLiteral("/Orvane"); }
    static QByteArray bytesOf(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Neither the token nor its hex part.
    static ::testing::AssertionResult withoutToken(const QByteArray& bytes)
    {
        if (bytes.contains(token().toUtf8()) || bytes.contains(token().mid(4).toUtf8()))
            return ::testing::AssertionFailure() << "holds the token: " << bytes.left(4000).toStdString();
        return ::testing::AssertionSuccess();
    }

    // A dictation once the last paste let go of its keys.
    void dictate()
    {
        const auto count = [](const QString& line) { return DesktopEngineStage::logCount(line); };
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return count(QStringLiteral("Posting paste keys through XTest...")) == count(QStringLiteral("XTest paste keys posted"));
        }, scaledWaitMs(5000)));
        ASSERT_TRUE(stage.dictate());
    }

    DesktopEngineStage stage;
};

TEST_F(EchoedCredentialsInDictation, NoEchoedTokenIsPastedKeptOrLogged)
{
    const struct {
        const char* way;
        bool streamDrops;
        QString pasted;
    } rows[] = {
        {"the stream's result", false, QStringLiteral("The pall bearer heard [REDACTED].")},
        {"the upload and its formatting", true, QStringLiteral("Formatted for [REDACTED]")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.way);
        FakeWebSocketServer::Script script;
        script.commitReplies = echoingStreamFrames(token());
        script.dropOnCommit = row.streamDrops;
        stage.stream.setScript(script);
        XPasteWindow editor(stage.xserver.display());
        ASSERT_TRUE(editor.isReady());
        dictate();
        EXPECT_TRUE(editor.waitForText(row.pasted, scaledWaitMs(20000))) << editor.text().toStdString();
    }
    // The echo is of the very token the engine presents.
    const auto uploads = stage.proxy.requestsTo("/transcribe", "POST");
    ASSERT_FALSE(uploads.empty());
    EXPECT_EQ(uploads.back().header("Authorization"), std::optional<QByteArray>("Bearer " + token().toUtf8()));
    EXPECT_FALSE(stage.proxy.requestsTo("/format-v2").empty());
    const QByteArray history = bytesOf(dataFolder() + QStringLiteral("/history.json"));
    EXPECT_TRUE(history.contains("The pall bearer heard [REDACTED].")) << history.toStdString();
    EXPECT_TRUE(withoutToken(history));
    EXPECT_TRUE(withoutToken(bytesOf(dataFolder() + QStringLiteral("/metrics.json"))));
    const QByteArray log = bytesOf(EngineProcess::debugLogPath());
    EXPECT_TRUE(log.contains("provider=Unauthorized: invalid credential '[REDACTED]'")) << log.toStdString();
    EXPECT_TRUE(withoutToken(log));
}

} // namespace
