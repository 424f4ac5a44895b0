// What the engine and orvane-fetch say to each other: the request survives
// the command line, the program refuses addresses the engine would refuse,
// and the records come out whole however the pipe splits them.

#include "Helpers/ModelFetchProtocol.h"

#include <QUrl>
#include <gtest/gtest.h>

#include <vector>

namespace {

using ModelFetchProtocol::Record;

// The parsed request must match the original field by field after a round trip through toArguments
// and fromArguments. The values include a path with a space, an escaped query and a fractional
// timeout.
TEST(ModelFetchProtocol, RequestSurvivesTheCommandLine)
{
    ModelFetchProtocol::Request request;
    request.url = QStringLiteral("https://models.example/ggml-small.bin?x=1%202");
    request.caFile = QStringLiteral("/tmp/a folder/ca.pem");
    request.connectTimeoutSeconds = 12.5;
    request.stallSeconds = 60;
    request.maxRedirects = 5;
    request.maxBytes = 487'601'967;
    QString error;
    const auto parsed = ModelFetchProtocol::fromArguments(ModelFetchProtocol::toArguments(request), &error);
    ASSERT_TRUE(parsed) << error.toStdString();
    EXPECT_EQ(parsed->url, request.url);
    EXPECT_EQ(parsed->caFile, request.caFile);
    EXPECT_EQ(parsed->connectTimeoutSeconds, 12.5);
    EXPECT_EQ(parsed->stallSeconds, 60);
    EXPECT_EQ(parsed->maxRedirects, 5);
    EXPECT_EQ(parsed->maxBytes, 487'601'967);
}

TEST(ModelFetchProtocol, RefusesWhatTheEngineWouldNotAsk)
{
    const QString refused = ModelFetchProtocol::refusedAddressText();
    struct Case {
        QStringList arguments;
        QString error; // empty: accepted
    };
    // Each row is accepted when its error is empty; otherwise it must give exactly that text. The
    // address rows repeat the engine's own address rule list.
    const std::vector<Case> cases = {
        {{"--url", "https://models.example/m.bin"}, {}},
        {{"--url", "http://127.0.0.1:8080/m.bin"}, {}},
        {{"--url", "http://localhost/m.bin"}, {}},
        {{"--url", "http://[::1]:9/m.bin"}, {}},
        {{"--url", "http://models.example/m.bin"}, refused},
        {{"--url", "http://127.0.0.1.example/m.bin"}, refused},
        {{"--url", "file:///etc/passwd"}, refused},
        {{"--url", "ftp://127.0.0.1/m.bin"}, refused},
        {{"--url", "https:///m.bin"}, refused},
        {{"--url", "not an address"}, refused},
        {{}, "--url is missing."},
        {{"--url"}, "--url needs a value."},
        {{"--url", "https://a.example/m", "--output", "/tmp/x"}, "Unknown option --output."},
        {{"--url", "https://a.example/m", "--max-bytes", "-2"}, "--max-bytes -2 is not a valid value."},
        {{"--url", "https://a.example/m", "--max-redirects", "many"}, "--max-redirects many is not a valid value."},
        {{"--url", "https://a.example/m", "--stall-timeout", "0"}, "--stall-timeout 0 is not a valid value."},
    };
    for (const Case& c : cases) {
        QString error;
        const auto parsed = ModelFetchProtocol::fromArguments(c.arguments, &error);
        EXPECT_EQ(parsed.has_value(), c.error.isEmpty()) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(error, c.error) << c.arguments.join(' ').toStdString();
        // Only address rows are checked against isAllowedAddress. This also skips the row without
        // arguments, which has no second element to index.
        if (c.error.isEmpty() || c.error == refused) { // the engine's own check agrees
            EXPECT_EQ(ModelFetchProtocol::isAllowedAddress(QUrl(c.arguments[1])), c.error.isEmpty())
                << c.arguments[1].toStdString();
        }
    }
}

// A stream as the program writes it, read back whole and one byte at a time.
TEST(ModelFetchProtocol, RecordsComeOutWholeHoweverThePipeSplitsThem)
{
    // Twelve bytes given explicitly so the NUL is kept. The body holds a newline, text that reads
    // like a record header, NUL and 0xff, so its end can only be found from its stated length.
    const QByteArray binary("a\nbody 3\n\0\xff", 12);
    // Seven records in a fixed order, including an empty body and an error text holding a newline
    // and non-ASCII letters.
    const QByteArray stream = ModelFetchProtocol::progressRecord(0, 0) + ModelFetchProtocol::bodyRecord(binary)
        + ModelFetchProtocol::bodyRecord({}) + ModelFetchProtocol::progressRecord(12, 487'601'967)
        + ModelFetchProtocol::errorRecord(QStringLiteral("Could not connect\nto the server — ü"))
        + ModelFetchProtocol::statusRecord(404) + ModelFetchProtocol::tooLargeRecord();

    // The same stream is fed whole, one byte at a time and in 5-byte pieces. Records are drained
    // after every feed, so each split must yield the same seven records.
    for (const qsizetype step : {stream.size(), qsizetype(1), qsizetype(5)}) {
        ModelFetchProtocol::Reader reader;
        std::vector<Record> records;
        for (qsizetype at = 0; at < stream.size(); at += step) {
            // The last piece is shortened so slicing never runs past the end.
            reader.feed(QByteArrayView(stream).sliced(at, std::min(step, stream.size() - at)));
            while (std::optional<Record> record = reader.next())
                records.push_back(*record);
        }
        ASSERT_FALSE(reader.malformed()) << step;
        ASSERT_EQ(records.size(), 7u) << step;
        EXPECT_EQ(records[0].kind, Record::Kind::progress);
        EXPECT_EQ(records[1].kind, Record::Kind::body);
        EXPECT_EQ(records[1].body, binary);
        EXPECT_EQ(records[2].kind, Record::Kind::body);
        EXPECT_TRUE(records[2].body.isEmpty());
        EXPECT_EQ(records[3].received, 12);
        EXPECT_EQ(records[3].expected, 487'601'967);
        EXPECT_EQ(records[4].kind, Record::Kind::error);
        // The newline in the error text comes back as a space.
        EXPECT_EQ(records[4].text, QStringLiteral("Could not connect to the server — ü"));
        EXPECT_EQ(records[5].kind, Record::Kind::status);
        EXPECT_EQ(records[5].statusCode, 404);
        EXPECT_EQ(records[6].kind, Record::Kind::tooLarge);
    }
}

TEST(ModelFetchProtocol, AnythingElseIsMalformed)
{
    // Each stream's first record is refused: an unknown word, a negative, non-numeric or oversized
    // body length, a missing or non-numeric progress field, a status without a code, a word after
    // too-large, and 5000 bytes with no line end.
    const std::vector<QByteArray> streams = {
        "hello\n",
        "body -1\n",
        "body x\n",
        "body 99999999999\n",
        "progress 5\n",
        "progress a b\n",
        "status\n",
        "too-large now\n",
        QByteArray(5000, 'b'), // a first line that never ends
    };
    for (const QByteArray& stream : streams) {
        ModelFetchProtocol::Reader reader;
        reader.feed(stream);
        EXPECT_FALSE(reader.next()) << stream.left(40).toStdString();
        EXPECT_TRUE(reader.malformed()) << stream.left(40).toStdString();
    }
    // Still waiting, not malformed: a body whose bytes are on their way.
    ModelFetchProtocol::Reader waiting;
    // Three of ten body bytes: next() yields nothing yet, but the reader is not marked malformed.
    waiting.feed("body 10\nabc");
    EXPECT_FALSE(waiting.next());
    EXPECT_FALSE(waiting.malformed());
}

} // namespace
