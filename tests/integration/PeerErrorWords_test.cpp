// Every path on which a peer's own words become an error, a log line or a
// message (an upload's error body, a formatting error body, the stream's error
// frame and close reason, an echoed header, a D-Bus error), fed a huge text
// with line breaks, terminal escapes, direction controls (which would show a
// line in another order than it reads) and a copy of a log line. The words come
// out bounded and on one line, the log gains one stamped line per event and
// no forged one, and failure handling still reads the words it sorts by.

#include "Core/Common/TranscriptionFailure.h"
#include "Core/Stream/RealtimeTranscriptionService.h"
#include "Core/Upload/TranscriptionService.h"
#include "Helpers/Base/DebugLog.h"
#include "Shared/PeerText.h"
#include "platform/dbus/UDisksVolumeEjector.h"
#include "support/CompletionProbe.h"
#include "support/FakeProxy.h"
#include "support/FakeUDisks.h"
#include "support/FakeWebSocketServer.h"
#include "support/LogTail.h"
#include "support/fake/ManualScheduler.h"
#include "support/PrivateBus.h"
#include "support/QtTestPrinters.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>

namespace {

using Kind = TranscriptionFailureReason::Kind;
using Stream = RealtimeTranscriptionService;
using ConnectProbe = CompletionProbe<std::optional<Stream::Error>>;
using ResultProbe = CompletionProbe<std::variant<ScribeResult, Stream::Error>>;

const QByteArray kForged = "[22:41:07.123] [AppDelegate:156] OrvaneEngine ready!";

// Every character that changes the order a line is shown in.
const char32_t kDirectionControls[] = {0x061C, 0x200E, 0x200F, 0x202A, 0x202B, 0x202C, 0x202D,
                                       0x202E, 0x2066, 0x2067, 0x2068, 0x2069};

bool isDirectionControl(char32_t c)
{
    return std::find(std::begin(kDirectionControls), std::end(kDirectionControls), c) != std::end(kDirectionControls);
}

QByteArray directionControls()
{
    return QString::fromUcs4(kDirectionControls, std::size(kDirectionControls)).toUtf8();
}

// `size` bytes or more of text that, written raw, would forge log lines,
// drive a terminal and reorder what a reader sees. `withNul`: also NUL
// (D-Bus strings cannot carry it).
QByteArray hostile(qsizetype size, bool withNul = true)
{
    QByteArray piece = "first words\n" + kForged + "\r\n\x1b[2J\x1b[31mred\x1b[0m" + QByteArray(1, '\x7f')
        + directionControls();
    if (withNul)
        piece += QByteArray(1, '\0') + "after nul";
    piece += '\n' + QByteArray(100, 'z');
    QByteArray out;
    while (out.size() < size)
        out += piece;
    return out;
}

// One row's outcome: the words that are logged, classified and shown.
struct Words {
    QString text;
    bool cut = true; // the peer's text was long enough to be cut
};

::testing::AssertionResult oneCleanBoundedLine(const QString& words, bool cut)
{
    if (words.toUtf8().size() > PeerText::kMaxBytes + 200)
        return ::testing::AssertionFailure() << "unbounded: " << words.toUtf8().size() << " bytes";
    for (const char32_t c : words.toUcs4()) {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || isDirectionControl(c))
            return ::testing::AssertionFailure() << "control character " << int(c) << " in " << words.left(200).toStdString();
    }
    if (cut && !words.contains(QRegularExpression(QStringLiteral("… \\(\\d+ more bytes\\)$"))))
        return ::testing::AssertionFailure() << "the cut is not said: " << words.right(80).toStdString();
    return ::testing::AssertionSuccess();
}

// Every line the log gained is stamped by the log itself and bounded.
::testing::AssertionResult onlyStampedLines(const QString& text)
{
    static const QRegularExpression stamped(QStringLiteral(R"(^\[\d\d:\d\d:\d\d\.\d{3}\] \[[^\]]+:\d+\] )"));
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!stamped.match(line).hasMatch())
            return ::testing::AssertionFailure() << "a line the log did not stamp: " << line.left(200).toStdString();
        if (line.toUtf8().size() > DebugLog::kMaxMessageBytes + 100)
            return ::testing::AssertionFailure() << "a line of " << line.toUtf8().size() << " bytes";
        if (line.contains(QChar(0x1b)) || line.contains(QChar(0)) || line.contains(QLatin1Char('\r')))
            return ::testing::AssertionFailure() << "a control character in: " << line.left(200).toStdString();
        for (const char32_t c : line.toUcs4()) {
            if (isDirectionControl(c))
                return ::testing::AssertionFailure() << "direction control " << int(c) << " in: " << line.left(200).toStdString();
        }
    }
    return ::testing::AssertionSuccess();
}

class PeerErrorWords : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(proxy.start());
        FakeWebSocketServer::Script script;
        script.commitReplies.clear(); // each row sends its own frames
        wsServer.setScript(script);
        client.setApiKey(QStringLiteral("ovd_peerwords0123456789"));
        client.setApiBaseURL(proxy.baseUrl() + QStringLiteral("/transcribe"));
        client.setFormattingApiBaseURL(proxy.baseUrl() + QStringLiteral("/format-v2"));
    }

    QString transcribeFailure(FakeReply reply)
    {
        proxy.setHandler([reply](const FakeRequest&) { return reply; });
        return client.transcribe(QByteArray(3200, 'a'), QStringLiteral("wav")).errorDescription();
    }
    QString formatFailure(FakeReply reply)
    {
        proxy.setHandler([reply](const FakeRequest&) { return reply; });
        return client.format(QStringLiteral("a transcript long enough to be formatted"), std::nullopt).errorDescription();
    }

    // A stream that reached `ready`, then `act` on the fake; the client's failure.
    QString streamFailure(const std::function<void(FakeWebSocketServer&)>& act, bool commitFirst)
    {
        ManualScheduler clock;
        auto stream = std::make_unique<Stream>(clock);
        ConnectProbe connected;
        stream->connect(wsServer.baseUrl(), QStringLiteral("ovd_peerwords0123456789"), QStringLiteral("DEVICE"),
                        QStringLiteral("en"), {}, connected.callback());
        if (!connected.wait() || connected.value())
            return QStringLiteral("(no stream)");
        ResultProbe result;
        if (commitFirst)
            stream->commitAndWaitForResult(std::nullopt, result.callback());
        act(wsServer);
        if (commitFirst) {
            if (!result.wait())
                return QStringLiteral("(no result)");
            const auto outcome = result.value();
            const auto* error = std::get_if<Stream::Error>(&outcome);
            return error ? Stream::errorDescription(*error) : QStringLiteral("(a result)");
        }
        if (!FakeWebSocketServer::waitFor([&] { return stream->state().kind() == Stream::State::Kind::failed; }))
            return QStringLiteral("(did not fail)");
        return Stream::errorDescription(*stream->state().error());
    }

    FakeProxy proxy;
    FakeWebSocketServer wsServer;
    TranscriptionService client;
};

TEST_F(PeerErrorWords, EveryPeerTextIsBoundedOneLineAndStillClassified)
{
    const QByteArray huge = hostile(1'945'600); // within the upload reply's cap of 2 MiB
    const QByteArray prettyRateLimit = "{\n  \"error\": \"slow down \x1b[5m\",\n  \"tier\": \"hour\"\n}\n";
    const struct {
        const char* path;
        std::function<Words()> run;
        Kind kind;
        std::optional<QString> window = std::nullopt;
    } rows[] = {
        {"upload: 500 with a huge plain body",
         [&] { return Words{transcribeFailure(FakeReply::text(huge, 500))}; }, Kind::other},
        {"upload: 500 whose JSON error message is huge",
         [&] {
             const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("error"),
                                                                QJsonObject{{QStringLiteral("message"), QString::fromUtf8(hostile(1'000'000))}}}})
                                         .toJson();
             return Words{transcribeFailure(FakeReply::json(body, 500))};
         },
         Kind::other},
        {"upload: 429 with JSON laid out over lines",
         [&] { return Words{transcribeFailure(FakeReply::json(prettyRateLimit, 429)), false}; }, Kind::rateLimit,
         QStringLiteral("hour")},
        {"upload: 401 whose body is huge",
         [&] { return Words{transcribeFailure(FakeReply::text(huge, 401))}; }, Kind::unauthorized},
        // (within the formatting reply's own cap of 1 MiB)
        {"formatting: 500 with a huge body",
         [&] { return Words{formatFailure(FakeReply::text(hostile(1'000'000), 500))}; }, Kind::other},
        {"formatting: a huge provider header on success",
         [&] {
             const QByteArray value = QByteArray("groq\x1b[31m\x7f").repeated(2000);
             FakeReply reply = FakeReply::json(R"({"choices":[{"message":{"content":"Formatted."}}]})");
             reply.header("X-Format-Provider", value);
             proxy.setHandler([reply](const FakeRequest&) { return reply; });
             const auto formatted = client.format(QStringLiteral("a transcript long enough to be formatted"), std::nullopt);
             if (!formatted.ok())
                 return Words{QStringLiteral("(failed) ") + formatted.errorDescription()};
             const auto timing = client.lastProxyTiming();
             return Words{timing && timing->formatProvider ? *timing->formatProvider : QStringLiteral("(no provider)")};
         },
         Kind::other},
        {"stream: error frame with a huge message",
         [&] {
             const QByteArray frame = QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("error")},
                                                                {QStringLiteral("message"), QString::fromUtf8(hostile(1'000'000))}})
                                          .toJson(QJsonDocument::Compact);
             return Words{streamFailure([&](FakeWebSocketServer& s) { s.sendText(frame); }, true)};
         },
         Kind::other},
        {"stream: closed with a hostile reason",
         [&] {
             const QByteArray reason = "\n" + kForged + "\x1b[2J";
             return Words{streamFailure([&](FakeWebSocketServer& s) { s.closeWith(1011, -1, reason); }, false), false};
         },
         Kind::network},
        {"D-Bus: a disk service's huge error message",
         [&] {
             PrivateBus bus;
             if (!bus.isRunning())
                 return Words{QStringLiteral("(no bus)")};
             std::optional<QString> error;
             {
                 FakeUDisks udisks(QDBusConnection::connectToBus(bus.address(), QStringLiteral("peer-udisks")));
                 udisks.addVolume({QStringLiteral("block_devices/sdb1"), QStringLiteral("drives/Stick"), {QStringLiteral("/media/ann/X")}});
                 udisks.makeBusy(QStringLiteral("block_devices/sdb1"), QString::fromUtf8(hostile(1'000'000, false)));
                 UDisksVolumeEjector ejector(QDBusConnection::connectToBus(bus.address(), QStringLiteral("peer-client")));
                 error = ejector.unmountAndEject(QStringLiteral("/media/ann/X"));
             }
             QDBusConnection::disconnectFromBus(QStringLiteral("peer-udisks"));
             QDBusConnection::disconnectFromBus(QStringLiteral("peer-client"));
             return Words{error.value_or(QStringLiteral("(no error)"))};
         },
         Kind::other},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        LogTail log;
        const Words words = row.run();
        EXPECT_TRUE(oneCleanBoundedLine(words.text, words.cut)) << words.text.left(300).toStdString();
        EXPECT_FALSE(words.text.startsWith(QLatin1Char('('))) << words.text.toStdString();
        const TranscriptionFailureReason reason = TranscriptionFailureReason::classify(words.text);
        EXPECT_EQ(reason.kind(), row.kind) << words.text.left(300).toStdString();
        EXPECT_EQ(reason.window(), row.window);
        const QString shown = reason.userFacingMessage(true, {});
        EXPECT_TRUE(oneCleanBoundedLine(shown, false));

        // Logged as failure handling logs it: one more line, stamped.
        const int before = int(log.text().count(QLatin1Char('\n')));
        debugLog(QStringLiteral("[PIPE] ✕ Cloud transcription FAILED (%1): %2").arg(reason.token(), words.text));
        const QString text = log.text();
        EXPECT_EQ(int(text.count(QLatin1Char('\n'))), before + 1);
        EXPECT_TRUE(onlyStampedLines(text));
        EXPECT_LT(text.toUtf8().size(), 40'000);
    }
}

// The log's own writer is the last defence: a caller that passes a peer's text
// unbounded still adds one line, escaped and cut.
TEST_F(PeerErrorWords, TheLogWriterKeepsAnUncleanedTextOnOneBoundedLine)
{
    LogTail log;
    debugLog(QString::fromUtf8(hostile(1'945'600)));
    const QString text = log.text();
    EXPECT_EQ(text.count(QLatin1Char('\n')), 1);
    EXPECT_TRUE(onlyStampedLines(text));
    EXPECT_FALSE(text.contains(QStringLiteral("\n") + QString::fromUtf8(kForged)));
}

} // namespace
