// The upload and the formatting call against the fake proxy: request
// shapes byte for byte, reply handling, proxy timing headers, and the texts
// that failure classification relies on.

#include "Core/Upload/TranscriptionService.h"
#include "support/FakeProxy.h"
#include "support/LogTail.h"
#include "support/QtTestPrinters.h"
#include "support/TlsFakeProxy.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using TE = TranscriptionService::TranscriptionError;

// Fixture shared by the upload and formatting tests. The upload and formatting URLs sit on
// different paths of one fake proxy, so a test can tell which endpoint each recorded request
// reached. The key and device id are set here so that every test can check the Authorization and
// X-Device-ID headers.
class TranscriptionServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // If the proxy cannot start, the test stops here, before any request is made and before
        // the URLs below are built from its baseUrl.
        ASSERT_TRUE(proxy.start());
        service.setApiKey(QStringLiteral("ovd_0123456789abcdef"));
        service.setApiBaseURL(proxy.baseUrl() + QStringLiteral("/transcribe"));
        // With this path, the formatting body is the bare {"transcript":...} object.
        // UsersKeyRouteSendsARealChatCompletionsRequest points the same setter at
        // /v1/chat/completions and gets a messages body instead.
        service.setFormattingApiBaseURL(proxy.baseUrl() + QStringLiteral("/format-v2"));
        service.setDeviceId(QStringLiteral("0A1B2C3D-0000-4000-8000-00000000ABCD"));
    }

    // Returns the one request the proxy recorded. A different count fails the test without
    // stopping it. With no requests at all, a default FakeRequest comes back, so the caller's
    // checks fail instead of calling front() on an empty list.
    FakeRequest onlyRequest()
    {
        const auto all = proxy.requests();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? FakeRequest{} : all.front();
    }

    // The proxy is declared before the service. It is therefore built first and destroyed last, so
    // it outlives the service that talks to it.
    FakeProxy proxy;
    TranscriptionService service;
};

// Takes the boundary from the Content-Type header by exact prefix match. For example,
// "multipart/form-data; boundary=AB-12" yields "AB-12". A missing header, another media type or
// different spacing yields an empty array, and the body comparison that uses it then fails.
QByteArray boundaryOf(const FakeRequest& r)
{
    const QByteArray type = r.header("Content-Type").value_or(QByteArray());
    const QByteArray prefix = "multipart/form-data; boundary=";
    return type.startsWith(prefix) ? type.mid(prefix.size()) : QByteArray();
}

// Builds the exact body the service must send. The parts always come in this order: file, model,
// response_format=json, temperature=0.0, the optional language part, then the fixed prompt. Each
// part is delimited by CRLF, and the body closes with --boundary--. A null language pointer drops
// the whole language part, which is not the same as sending an empty value.
QByteArray expectedMultipart(const QByteArray& b, const QByteArray& audio, const QByteArray& fileName,
                             const QByteArray& mime, const QByteArray& model, const QByteArray* language)
{
    QByteArray out = "--" + b + "\r\n"
        "Content-Disposition: form-data; name=\"file\"; filename=\"" + fileName + "\"\r\n"
        "Content-Type: " + mime + "\r\n\r\n" + audio + "\r\n"
        "--" + b + "\r\n"
        "Content-Disposition: form-data; name=\"model\"\r\n\r\n" + model + "\r\n"
        "--" + b + "\r\n"
        "Content-Disposition: form-data; name=\"response_format\"\r\n\r\njson\r\n"
        "--" + b + "\r\n"
        "Content-Disposition: form-data; name=\"temperature\"\r\n\r\n0.0\r\n";
    if (language)
        out += "--" + b + "\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\n" + *language + "\r\n";
    out += "--" + b + "\r\n"
        "Content-Disposition: form-data; name=\"prompt\"\r\n\r\n"
        "Hello, I'd like to share some thoughts. This is a properly punctuated sentence. Let me continue with another well-formed thought.\r\n"
        "--" + b + "--\r\n";
    return out;
}

TEST_F(TranscriptionServiceTest, UploadsTheRecordingAsAByteExactMultipartForm)
{
    // The extra "x" key and the spaces around the text show that unknown fields are ignored and
    // that the text is returned exactly as received.
    proxy.setHandler([](const FakeRequest&) { return FakeReply::json(R"({"text":" Hello there. ","x":1})"); });
    // The explicit length of 31 keeps the embedded NUL bytes and the trailing one. The CRLF and
    // the "--not-a-boundary" line inside the data test that the audio goes into the file part
    // unaltered.
    const QByteArray audio("RIFF\0\0\0\0WAVEdata\r\n--not-a-boundary\xff\x00", 31);

    const auto result = service.transcribe(audio, QStringLiteral("wav"));
    ASSERT_TRUE(result.ok()) << result.errorDescription().toStdString();
    EXPECT_EQ(result.text, QStringLiteral(" Hello there. ")); // untrimmed: the caller trims

    const FakeRequest r = onlyRequest();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/transcribe");
    EXPECT_EQ(r.header("Authorization"), QByteArray("Bearer ovd_0123456789abcdef"));
    EXPECT_EQ(r.header("X-Device-ID"), QByteArray("0A1B2C3D-0000-4000-8000-00000000ABCD"));
    // The client must not send an Expect header. The whole body therefore goes out in one request,
    // with no 100-continue round trip.
    EXPECT_FALSE(r.hasHeader("Expect"));
    const QByteArray b = boundaryOf(r);
    // The boundary must be upper-case hex in the 8-4-4-4-12 hyphenated form, so its length and
    // alphabet are fixed. The streamed value prints the actual boundary when the match fails.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(QString::fromLatin1(b)).hasMatch()) << b.constData();
    // The fixture sets neither a language nor a model, so "en" and whisper-large-v3-turbo are the
    // values the service sends when nothing is set.
    const QByteArray en = "en";
    EXPECT_EQ(r.body, expectedMultipart(b, audio, "recording.wav", "audio/wav", "whisper-large-v3-turbo", &en));

    // A second upload uses a new boundary.
    ASSERT_TRUE(service.transcribe(audio, QStringLiteral("wav")).ok());
    // requests() keeps the earlier records, so index 1 is the second upload.
    EXPECT_NE(boundaryOf(proxy.requests().at(1)), b);
}

TEST_F(TranscriptionServiceTest, LanguageFileNameAndMimeRules)
{
    struct Case {
        QString language;
        QString format;
        QByteArray fileName;
        QByteArray mime;
        // A nullopt here means the request must carry no language part at all.
        std::optional<QByteArray> languagePart;
    };
    // The language check is case-sensitive: "auto" and an empty string drop the part, but "Auto"
    // is sent as it is. The format keeps its case in the file name ("WAV" gives recording.WAV),
    // while the MIME lookup ignores case. An unknown format such as "aac" gets
    // application/octet-stream. An empty format, or one like "../x", falls back to recording.wav
    // with audio/wav.
    const Case cases[] = {
        {QStringLiteral("auto"), QStringLiteral("wav"), "recording.wav", "audio/wav", std::nullopt},
        {QString(), QStringLiteral("wav"), "recording.wav", "audio/wav", std::nullopt},
        {QStringLiteral("Auto"), QStringLiteral("wav"), "recording.wav", "audio/wav", QByteArray("Auto")},
        {QStringLiteral("de"), QStringLiteral("WAV"), "recording.WAV", "audio/wav", QByteArray("de")},
        {QStringLiteral("en"), QStringLiteral("aac"), "recording.aac", "application/octet-stream", QByteArray("en")},
        {QStringLiteral("en"), QStringLiteral("mp3"), "recording.mp3", "audio/mpeg", QByteArray("en")},
        // Anything but letters and digits would break out of the quoted name.
        {QStringLiteral("en"), QStringLiteral("wav\"\r\nX-Evil: 1"), "recording.wav", "audio/wav", QByteArray("en")},
        {QStringLiteral("en"), QStringLiteral("../x"), "recording.wav", "audio/wav", QByteArray("en")},
        {QStringLiteral("en"), QString(), "recording.wav", "audio/wav", QByteArray("en")},
    };
    proxy.setHandler([](const FakeRequest&) { return FakeReply::json(R"({"text":"ok"})"); });
    // The model is set once for all cases, so every expected body carries "m-1" in its model part.
    service.setModel(QStringLiteral("m-1"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format.toStdString() + " / " + c.language.toStdString());
        // Records are cleared before each case, so onlyRequest sees only this case's upload.
        proxy.clearRecords();
        service.setLanguage(c.language);
        ASSERT_TRUE(service.transcribe("abc", c.format).ok());
        const FakeRequest r = onlyRequest();
        // Pointing into the optional keeps expectedMultipart's rule that a null pointer means the
        // language part is omitted.
        const QByteArray* language = c.languagePart ? &*c.languagePart : nullptr;
        EXPECT_EQ(r.body, expectedMultipart(boundaryOf(r), "abc", c.fileName, c.mime, "m-1", language));
    }
}

TEST_F(TranscriptionServiceTest, ReplyAndFailureTexts)
{
    struct Case {
        FakeReply reply;
        // When text is set, the case must succeed with exactly that text. Otherwise error holds
        // the expected errorDescription.
        std::optional<QString> text;
        QString error;
    };
    // An empty "text" string is a success with empty text. A non-string text or a non-object body
    // is a parse failure. Status 201 fails just as 500 does, in the form "HTTP <code>: <body>". A
    // body that is not valid UTF-8 becomes "Unknown error". An error object's message is shown
    // alone, while a plain string error falls back to the HTTP form with the raw body. The endless
    // reply gets the generic bad-response text.
    const Case cases[] = {
        {FakeReply::json(R"({"text":""})"), QString(), {}},
        {FakeReply::json(R"({"text":5})"), std::nullopt, QStringLiteral("Transcription failed: Failed to parse response")},
        {FakeReply::json(R"([1,2])"), std::nullopt, QStringLiteral("Transcription failed: Failed to parse response")},
        {FakeReply::text("", 500), std::nullopt, QStringLiteral("Transcription failed: HTTP 500: ")},
        {FakeReply::text("\xff\xfe bad", 502), std::nullopt, QStringLiteral("Transcription failed: HTTP 502: Unknown error")},
        {FakeReply::json(R"({"error":{"message":"Rate limit reached"}})", 429), std::nullopt,
         QStringLiteral("Transcription failed: Rate limit reached")},
        {FakeReply::json(R"({"error":"plain"})", 401), std::nullopt,
         QStringLiteral(R"(Transcription failed: HTTP 401: {"error":"plain"})")},
        {FakeReply::json(R"({"text":"ignored"})", 201), std::nullopt,
         QStringLiteral(R"(Transcription failed: HTTP 201: {"text":"ignored"})")},
        // Held in memory: a reply that never ends stops at its limit.
        {FakeReply::json({}).endless(16'384), std::nullopt, QStringLiteral("There was a bad response from the server.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.body.toStdString());
        // Each case queues exactly one reply, for its one upload.
        proxy.enqueue(c.reply);
        const auto result = service.transcribe("abc", QStringLiteral("wav"));
        if (c.text) {
            ASSERT_TRUE(result.ok()) << result.errorDescription().toStdString();
            EXPECT_EQ(result.text, *c.text);
        } else {
            EXPECT_EQ(result.errorDescription(), c.error);
        }
    }
}

TEST_F(TranscriptionServiceTest, MissingCredentialOrAudioSendsNothing)
{
    // The key is set and only the audio is empty, so this isolates the audio check.
    const auto noAudio = service.transcribe(QByteArray(), QStringLiteral("wav"));
    EXPECT_EQ(noAudio.errorDescription(), QStringLiteral("Invalid audio data"));

    // With no key, the credential error is reported even though the audio is also empty, so the
    // key is checked first. format() reports the same text.
    service.setApiKey(QString());
    const auto neither = service.transcribe(QByteArray(), QStringLiteral("wav"));
    EXPECT_EQ(neither.errorDescription(), QStringLiteral("Failed to initialize transcription engine"));
    EXPECT_EQ(service.format(QStringLiteral("text"), std::nullopt).errorDescription(),
              QStringLiteral("Failed to initialize transcription engine"));

    service.setApiKey(QStringLiteral("k"));
    // With a key set, an empty text is refused locally. requestCount of 0 confirms that none of
    // the four calls reached the proxy.
    EXPECT_EQ(service.format(QString(), std::nullopt).errorDescription(), QStringLiteral("Transcription failed: Text is empty"));
    EXPECT_EQ(proxy.requestCount(), 0);
}

TEST_F(TranscriptionServiceTest, NoDeviceIdMeansNoHeaderAndTheTokenNeverReachesTheLog)
{
    LogTail log;
    // A nullopt device id leaves the header out entirely; it is not sent empty.
    service.setDeviceId(std::nullopt);
    proxy.enqueue(FakeReply::json(R"({"text":"hi"})"));
    ASSERT_TRUE(service.transcribe("abc", QStringLiteral("wav")).ok());
    EXPECT_FALSE(onlyRequest().hasHeader("X-Device-ID"));
    // The timing line proves the upload wrote to the log, so the absence check that follows means
    // something.
    EXPECT_TRUE(log.contains(QStringLiteral("[PIPE] Timing (transcribe): prep=")));
    // Searching for a substring of the key also catches a partial leak or one with a different
    // prefix.
    EXPECT_FALSE(log.contains(QStringLiteral("0123456789abcdef")));
}

TEST_F(TranscriptionServiceTest, ProxyTimingHeadersFillTheLastTimingAndTheLog)
{
    LogTail log;
    // Only plain integers are taken. "12.5" and "7 " (trailing space) are dropped, so auth and
    // device stay at their defaults. "+3" becomes 3, and a negative "-2" is kept. The lower-case
    // header name still matches, since HTTP header names ignore case.
    proxy.enqueue(FakeReply::json(R"({"text":"hi"})")
                      .header("X-Timing-Auth", "12.5")
                      .header("X-Timing-Device", "7 ")
                      .header("x-timing-ratelimit", "+3")
                      .header("X-Timing-Worker", "40")
                      .header("X-Timing-Groq", "-2"));
    ASSERT_TRUE(service.transcribe("abc", QStringLiteral("wav")).ok());
    ProxyTimingBreakdown expected;
    expected.ratelimitMs = 3;
    expected.workerMs = 40;
    expected.groqMs = -2;
    EXPECT_EQ(service.lastProxyTiming(), expected);
    // The log keeps "+3" as sent, while the record holds the number 3. Only the fields that were
    // parsed appear in the line.
    EXPECT_TRUE(log.contains(QStringLiteral("[PIPE] Proxy timing (transcribe): ratelimit=+3ms worker=40ms groq=-2ms\n")));

    // The formatting reply's headers replace the upload's figures entirely.
    proxy.enqueue(FakeReply::json(R"({"choices":[{"message":{"content":"Hi."}}]})")
                      .header("X-Format-Provider", "fast-llm")
                      .header("X-Format-Latency", "+0031"));
    ASSERT_TRUE(service.format(QStringLiteral("hi"), std::nullopt).ok());
    // Only provider and latency are set here. The figures from the upload are expected back at
    // their defaults.
    ProxyTimingBreakdown formatted;
    formatted.formatProvider = QStringLiteral("fast-llm");
    // "+0031" parses to 31; the sign and the leading zeros are accepted.
    formatted.formatLatencyMs = 31;
    EXPECT_EQ(service.lastProxyTiming(), formatted);
    EXPECT_TRUE(log.contains(QStringLiteral("[PIPE] Proxy timing (format): provider=fast-llm llm=31ms\n")));

    // Without timing headers: an empty record and no line.
    LogTail quiet;
    proxy.enqueue(FakeReply::json(R"({"text":"hi"})"));
    ASSERT_TRUE(service.transcribe("abc", QStringLiteral("wav")).ok());
    // A reply without timing headers resets the record to all defaults; the previous values are
    // not kept.
    EXPECT_EQ(service.lastProxyTiming(), ProxyTimingBreakdown{});
    EXPECT_FALSE(quiet.contains(QStringLiteral("Proxy timing")));
}

TEST_F(TranscriptionServiceTest, FormatSendsTheTranscriptAndReadsTheChatShapedReply)
{
    struct Case {
        QByteArray reply;
        QString result;
    };
    // The content is trimmed first. If the trimmed content is a JSON object with a string "text",
    // that inner text, trimmed, is the result. A non-string "text" leaves the trimmed content as
    // it is. Whitespace-only content is an empty success. No choices, a non-string or missing
    // content, or a reply that is not chat-shaped all give a parse failure.
    const Case cases[] = {
        {R"({"choices":[{"message":{"content":"  Hello, world.\n"}}]})", QStringLiteral("Hello, world.")},
        {R"({"choices":[{"message":{"content":" {\"text\":\" Inner. \"} "}}]})", QStringLiteral("Inner.")},
        {R"({"choices":[{"message":{"content":"{\"text\":5}  "}}]})", QStringLiteral(R"({"text":5})")},
        {R"({"choices":[{"message":{"content":" \n\t "}}]})", QString()},
        {R"({"choices":[]})", QStringLiteral("Transcription failed: Failed to parse formatting response")},
        {R"({"choices":[{"message":{"content":7}}]})", QStringLiteral("Transcription failed: Failed to parse formatting response")},
        {R"({"choices":[{"message":{}}]})", QStringLiteral("Transcription failed: Failed to parse formatting response")},
        {R"({"text":"x"})", QStringLiteral("Transcription failed: Failed to parse formatting response")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        proxy.enqueue(FakeReply::json(c.reply));
        // A whitespace-only transcript is sent, whereas the empty string in
        // MissingCredentialOrAudioSendsNothing is refused before sending.
        const auto result = service.format(QStringLiteral("   "), std::nullopt); // blanks are sent
        EXPECT_EQ(result.ok() ? result.text : result.errorDescription(), c.result);
    }
    // front() is the first case's request. The checks below hold for each case, since all of them
    // send the same input.
    const FakeRequest r = proxy.requests().front();
    EXPECT_EQ(r.path, "/format-v2");
    EXPECT_EQ(r.header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(r.header("Authorization"), QByteArray("Bearer ovd_0123456789abcdef"));
    EXPECT_TRUE(r.hasHeader("X-Device-ID"));
    // The body holds only the transcript, unchanged, as compact JSON with no other keys.
    EXPECT_EQ(r.body, R"({"transcript":"   "})");

    // A 429 whose error object has a message surfaces that message, just as the upload does.
    proxy.enqueue(FakeReply::json(R"({"error":{"message":"Formatting quota exceeded"}})", 429));
    EXPECT_EQ(service.format(QStringLiteral("x"), std::nullopt).errorDescription(),
              QStringLiteral("Transcription failed: Formatting quota exceeded"));
}

TEST_F(TranscriptionServiceTest, UsersKeyRouteSendsARealChatCompletionsRequest)
{
    // Only the formatting URL changes. Because of this path, format() sends a chat request with a
    // model and messages instead of the transcript object.
    service.setFormattingApiBaseURL(proxy.baseUrl() + QStringLiteral("/v1/chat/completions"));
    proxy.enqueue(FakeReply::json(R"({"id":"c1","choices":[{"index":0,"message":{"role":"assistant","content":"Send it today."}}]})"));
    // The test checks that the instruction mentions the first and last of these values.
    const InputFieldContext context{QStringLiteral("Mail"), QStringLiteral("Subject"), std::nullopt, QStringLiteral("text field")};
    const auto result = service.format(QStringLiteral("um send it today"), context);
    ASSERT_TRUE(result.ok()) << result.errorDescription().toStdString();
    EXPECT_EQ(result.text, QStringLiteral("Send it today."));

    const QJsonObject body = QJsonDocument::fromJson(onlyRequest().body).object();
    // The model only has to be present; its name is not pinned.
    EXPECT_FALSE(body.value(QStringLiteral("model")).toString().isEmpty());
    const QJsonArray messages = body.value(QStringLiteral("messages")).toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].toObject().value(QStringLiteral("role")).toString(), QStringLiteral("system"));
    const QString instruction = messages[0].toObject().value(QStringLiteral("content")).toString();
    EXPECT_TRUE(instruction.contains(QStringLiteral("meaning")));
    EXPECT_TRUE(instruction.contains(QStringLiteral("Mail")));
    EXPECT_TRUE(instruction.contains(QStringLiteral("text field")));
    EXPECT_EQ(messages[1].toObject().value(QStringLiteral("role")).toString(), QStringLiteral("user"));
    EXPECT_EQ(messages[1].toObject().value(QStringLiteral("content")).toString(), QStringLiteral("um send it today"));
    // The transcript-only shape must not be mixed into the chat body.
    EXPECT_FALSE(body.contains(QStringLiteral("transcript")));
}

TEST(TranscriptionServiceTls, UploadsOverVerifiedTls)
{
    TlsFakeProxy tls;
    ASSERT_TRUE(tls.start());
    FakeProxy& proxy = tls.proxy();
    proxy.setHandler([](const FakeRequest&) { return FakeReply::json(R"({"text":"secure"})"); });

    // The second argument is the CA file that makes the fake's certificate verify. Timing{} keeps
    // the defaults.
    TranscriptionService service(TranscriptionService::Timing{}, tls.caPath());
    service.setApiKey(QStringLiteral("k"));
    service.setApiBaseURL(proxy.baseUrl() + QStringLiteral("/transcribe"));
    // A connection count of 1 and reused=true show that the connection opened here is the one the
    // upload used.
    service.beginPipeline();
    const auto result = service.transcribe("abc", QStringLiteral("wav"));
    ASSERT_TRUE(result.ok()) << result.errorDescription().toStdString();
    EXPECT_EQ(result.text, QStringLiteral("secure"));
    // lastNetworkBreakdown is filled after a transcribe; it is asserted before it is dereferenced.
    ASSERT_TRUE(service.lastNetworkBreakdown());
    EXPECT_TRUE(service.lastNetworkBreakdown()->reused); // the warm-up's handshake served the upload
    EXPECT_EQ(proxy.connectionCount(), 1);
    service.endPipeline();
}

} // namespace
