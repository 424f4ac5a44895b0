// The streaming endpoint's address and frames, and the reading of whatever
// the proxy may send.

#include "Core/Stream/StreamProtocol.h"
#include "Shared/PeerText.h"
#include "support/QtTestPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using StreamProtocol::ServerFrame;
using Type = ServerFrame::Type;

namespace {

// Parses a frame the protocol built and returns its top-level object. If the bytes are not valid
// JSON, it records a failure that shows the raw frame. For a non-object document the returned
// object is empty, so the caller's comparison fails as well.
QJsonObject json(const QByteArray& frame)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(frame, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << frame.toStdString();
    return doc.object();
}

// The base's scheme picks the socket scheme: https gives wss, and http and ws give ws. The host is
// lowercased and any path is kept. "/scribe" is appended as plain text, so a trailing slash yields
// a double slash. An empty, unparsable, ftp, host-less, space-containing or relative base yields
// no address.
TEST(StreamProtocolTest, StreamAddressFollowsTheBaseScheme)
{
    const struct {
        const char* base;
        const char* expected; // nullptr: no usable address
    } cases[] = {
        {"https://proxy.example.com", "wss://proxy.example.com/scribe"},
        {"http://127.0.0.1:8080", "ws://127.0.0.1:8080/scribe"},
        {"HTTPS://Proxy.Example.com", "wss://proxy.example.com/scribe"},
        {"https://proxy.example.com/v2", "wss://proxy.example.com/v2/scribe"},
        {"https://proxy.example.com/", "wss://proxy.example.com//scribe"}, // appended as plain text
        {"ws://127.0.0.1:9", "ws://127.0.0.1:9/scribe"},
        {"", nullptr},
        {"not a url", nullptr},
        {"ftp://proxy.example.com", nullptr},
        {"https://", nullptr},
        {"https://exa mple.com", nullptr},
        {"/relative/only", nullptr},
    };
    for (const auto& c : cases) {
        const auto url = StreamProtocol::streamUrl(QString::fromUtf8(c.base));
        if (c.expected) {
            ASSERT_TRUE(url.has_value()) << c.base;
            EXPECT_EQ(url->toString(), QString::fromUtf8(c.expected)) << c.base;
        } else {
            // The streamed text is built only when this expectation fails, and in that case the
            // optional holds a value, so dereferencing it there is sound.
            EXPECT_FALSE(url.has_value()) << c.base << " -> " << url->toString().toStdString();
        }
    }
}

// The opening request's headers: both go out, even empty (a null value would
// drop the header), and a value that would end its line refuses the opening.
TEST(StreamProtocolTest, OpeningHeadersCarryTokenAndDeviceOrNothingUnsafe)
{
    // The rows cover plain ASCII values, empty values and a null device, non-ASCII text expected
    // as UTF-8 bytes, and a tab, which is accepted. A carriage return, a line feed, a NUL, the
    // 0x01 control byte or DEL in either value refuses the whole opening, not just one header.
    const struct {
        QString token;
        QString device;
        // A nullptr marks a refused row; its deviceHeader is then never read.
        const char* authorization; // nullptr: refused
        const char* deviceHeader;
    } cases[] = {
        {"ovd_0123abcd", "5E2F7A10-0000-4000-8000-00000000C0DE", "Bearer ovd_0123abcd",
         "5E2F7A10-0000-4000-8000-00000000C0DE"},
        {"", "", "Bearer ", ""},
        {"ovd_1", QString(), "Bearer ovd_1", ""},
        {"t\u00f6k", "D\u00e9v", "Bearer t\xc3\xb6k", "D\xc3\xa9v"},
        {"a\tb", "tab\tok", "Bearer a\tb", "tab\tok"},
        {"ovd_1\r\nX-Injected: 1", "DEV", nullptr, nullptr},
        {"ovd_1\nX-Injected: 1", "DEV", nullptr, nullptr},
        {"ovd_1\r", "DEV", nullptr, nullptr},
        {"ovd_1", "DEV\r\nX-Injected: 1", nullptr, nullptr},
        {"ovd_1", QString::fromUtf8("DEV\0x", 5), nullptr, nullptr},
        {"ovd\x01", "DEV", nullptr, nullptr},
        {"ovd\x7f", "DEV", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const auto headers = StreamProtocol::openingHeaders(c.token, c.device);
        const std::string row = (c.token + QStringLiteral(" | ") + c.device).toStdString();
        if (!c.authorization) {
            EXPECT_FALSE(headers.has_value()) << row;
            continue;
        }
        ASSERT_TRUE(headers.has_value()) << row;
        // Exactly two headers go out, Authorization first and X-Device-ID second, and the checks
        // below read them by position.
        ASSERT_EQ(headers->size(), 2) << row;
        EXPECT_EQ(headers->at(0).first, QByteArray("Authorization")) << row;
        EXPECT_EQ(headers->at(0).second, QByteArray(c.authorization)) << row;
        EXPECT_EQ(headers->at(1).first, QByteArray("X-Device-ID")) << row;
        EXPECT_EQ(headers->at(1).second, QByteArray(c.deviceHeader)) << row;
        // A null QByteArray would drop the header, so the null device string in the third row must
        // still come out as an empty but non-null value.
        EXPECT_FALSE(headers->at(1).second.isNull()) << row;
    }
}

TEST(StreamProtocolTest, ClientFramesAreCompactJsonObjects)
{
    // A quote inside a context value must be escaped so the frame parses back to the same string.
    // The absence of a newline shows the frame is written compactly, as one line per message.
    const QByteArray start = StreamProtocol::startFrame({{"appName", "Text \"Editor\""}, {"x", ""}}, "pt-BR");
    EXPECT_FALSE(start.contains('\n'));
    EXPECT_EQ(json(start), (QJsonObject{{"type", "start"},
                                        {"context", QJsonObject{{"appName", "Text \"Editor\""}, {"x", ""}}},
                                        {"language", "pt-BR"}}));
    // An empty context and an empty language still write their keys, as an empty object and an
    // empty string, instead of leaving them out.
    EXPECT_EQ(json(StreamProtocol::startFrame({}, "")),
              (QJsonObject{{"type", "start"}, {"context", QJsonObject{}}, {"language", ""}}));
    EXPECT_EQ(json(StreamProtocol::commitFrame()), (QJsonObject{{"type", "commit"}, {"final", true}}));
    // The raw bytes must hold the literal true, so the flag is a JSON boolean and not a string or
    // number that another reader might treat differently.
    EXPECT_TRUE(StreamProtocol::commitFrame().contains("true")) << "final is a JSON boolean";
}

TEST(StreamProtocolTest, AudioIsStandardPaddedBase64OfTheExactBytes)
{
    // The expected strings contain '=' padding and the '+' and '/' characters, so the encoder must
    // use the standard alphabet with padding, not the URL-safe or unpadded forms.
    const struct {
        QByteArray chunk;
        const char* data;
    } cases[] = {
        {QByteArray("\x00", 1), "AA=="},
        {QByteArray("\xfb\xff", 2), "+/8="},
        {QByteArray("\xfb\xef\xbe", 3), "++++"},
        {QByteArray("\x00\x01\x02\x03", 4), "AAECAw=="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json(StreamProtocol::audioFrame(c.chunk)), (QJsonObject{{"type", "audio"}, {"data", c.data}}));

    // The round trip must return the exact bytes of a larger buffer, and its long encoded text
    // must contain no line break that would split the frame.
    QByteArray pcm(3200, '\0');
    for (int i = 0; i < pcm.size(); ++i)
        pcm[i] = char(i * 7);
    const QByteArray frame = StreamProtocol::audioFrame(pcm);
    EXPECT_FALSE(frame.contains('\n'));
    EXPECT_EQ(QByteArray::fromBase64(json(frame).value("data").toString().toLatin1()), pcm);
}

// The rows fix the reading rules. Text is read only for partial, transcript and result, so ready
// ignores it, and a non-string text reads as empty. Fallback is true only for a JSON true, not for
// 1 or "true". A missing or non-string error message becomes "unknown error", but an empty string
// stays empty.
TEST(StreamProtocolTest, ServerFramesReadMissingOrMistypedKeysAsDefaults)
{
    const struct {
        const char* frame;
        Type type;
        const char* text;
        const char* format;
        // std::nullopt means no provider at all. QString() means a provider that was sent as an
        // empty string; the provider-false row and the empty-provider row tell these apart.
        std::optional<QString> provider;
        bool fallback;
        // Type matching is case-sensitive. A non-object, a bare word, empty input, unterminated
        // JSON or trailing bytes after the object all read as other, with every field at its
        // default.
        const char* message;
    } cases[] = {
        {R"({"type":"ready"})", Type::ready, "", "", {}, false, ""},
        {R"({"type":"ready","text":"ignored"})", Type::ready, "", "", {}, false, ""},
        {R"({"type":"partial","text":"he"})", Type::partial, "he", "", {}, false, ""},
        {R"({"type":"partial"})", Type::partial, "", "", {}, false, ""},
        {R"({"type":"partial","text":12})", Type::partial, "", "", {}, false, ""},
        {R"({"type":"transcript","text":"héllo 👋"})", Type::transcript, "héllo 👋", "", {}, false, ""},
        {R"({"type":"transcript","text":null})", Type::transcript, "", "", {}, false, ""},
        {R"({"type":"result","text":"Hi.","format":"email","provider":"groq","fallback":true})", Type::result, "Hi.",
         "email", QStringLiteral("groq"), true, ""},
        {R"({"type":"result"})", Type::result, "", "", {}, false, ""},
        {R"({"type":"result","text":[],"format":{},"provider":false,"fallback":1})", Type::result, "", "", {}, false, ""},
        {R"({"type":"result","provider":"","fallback":"true"})", Type::result, "", "", QString(), false, ""},
        {R"({"type":"error","message":"quota"})", Type::error, "", "", {}, false, "quota"},
        {R"({"type":"error"})", Type::error, "", "", {}, false, "unknown error"},
        {R"({"type":"error","message":["x"]})", Type::error, "", "", {}, false, "unknown error"},
        {R"({"type":"error","message":""})", Type::error, "", "", {}, false, ""},
        {R"({"type":"Result"})", Type::other, "", "", {}, false, ""},
        {R"({"type":1})", Type::other, "", "", {}, false, ""},
        {R"({"text":"no type"})", Type::other, "", "", {}, false, ""},
        {R"([{"type":"ready"}])", Type::other, "", "", {}, false, ""},
        {R"("ready")", Type::other, "", "", {}, false, ""},
        {"ready", Type::other, "", "", {}, false, ""},
        {"", Type::other, "", "", {}, false, ""},
        {R"({"type":"ready")", Type::other, "", "", {}, false, ""},
        {R"({"type":"ready"} trailing)", Type::other, "", "", {}, false, ""},
    };
    for (const auto& c : cases) {
        const ServerFrame f = StreamProtocol::parseServerFrame(QByteArray(c.frame));
        EXPECT_EQ(int(f.type), int(c.type)) << c.frame;
        EXPECT_EQ(f.text, QString::fromUtf8(c.text)) << c.frame;
        EXPECT_EQ(f.format, QString::fromUtf8(c.format)) << c.frame;
        EXPECT_EQ(f.provider, c.provider) << c.frame;
        EXPECT_EQ(f.fallback, c.fallback) << c.frame;
        EXPECT_EQ(f.message, QString::fromUtf8(c.message)) << c.frame;
    }
}

// Generated frames: objects whose keys hold random JSON types, checked
// against the reading rules, then byte-level damage that must only ever
// read as Other or as a frame it still spells out.
TEST(StreamProtocolTest, GeneratedFramesFollowTheReadingRules)
{
    // The fixed seed makes every run generate the same 5000 frames, so a failure reproduces
    // exactly.
    QRandomGenerator rng(0x5C12BE);
    // Besides the five readable names, the pool holds a client-only type, the empty string, an
    // upper-case spelling and an accented near-miss, and each of these must read as other.
    const QStringList types = {"ready", "partial", "transcript", "result", "error", "audio", "", "READY", "résult"};
    // Each string has 0 to 11 characters. Each character is either printable ASCII or taken from
    // 0xA0 up to just below the surrogate range, so every QChar is a complete UTF-16 unit and
    // serializes without loss.
    auto randomText = [&] {
        QString s;
        const int n = int(rng.bounded(12));
        for (int i = 0; i < n; ++i)
            s += QChar(char16_t(rng.bounded(2) ? rng.bounded(0x20, 0x7F) : rng.bounded(0xA0, 0xD7FF)));
        return s;
    };
    // A depth above 2 would limit the choice to the five scalar cases. Calls here pass 0, so an
    // array or an object can appear too. Their contents are only text and a number, so nesting
    // never goes deeper than one level.
    auto randomValue = [&](int depth) -> QJsonValue {
        switch (rng.bounded(depth > 2 ? 5 : 7)) {
        case 0: return QJsonValue();
        case 1: return rng.bounded(2) == 1;
        case 2: return rng.generateDouble() * 1e6 - 5e5;
        case 3:
        case 4: return randomText();
        case 5: return QJsonArray{randomText(), 1};
        default: return QJsonObject{{"k", randomText()}};
        }
    };

    for (int i = 0; i < 5000; ++i) {
        QJsonObject o;
        // One frame in ten has no type. When a type is present, it is a pool name seven times in
        // eight and otherwise a random JSON value, which reads as other unless it is a string
        // equal to a name.
        const bool hasType = rng.bounded(10) != 0;
        const QJsonValue typeValue = rng.bounded(8) ? QJsonValue(types[rng.bounded(int(types.size()))]) : randomValue(0);
        if (hasType)
            o.insert("type", typeValue);
        // Each field, plus an unknown key "extra", is present two times in three with a random
        // JSON kind, so the checks below see missing, mistyped and well-typed keys.
        for (const char* key : {"text", "format", "provider", "fallback", "message", "extra"}) {
            if (rng.bounded(3))
                o.insert(key, randomValue(0));
        }
        // Both compact and indented output are fed to the reader, so it must not depend on
        // whitespace between tokens.
        const QByteArray bytes = QJsonDocument(o).toJson(rng.bounded(2) ? QJsonDocument::Compact : QJsonDocument::Indented);
        const ServerFrame f = StreamProtocol::parseServerFrame(bytes);

        // The expected reading is worked out again from the object itself: only a string type
        // equal to one of five exact names chooses a kind.
        const QString type = hasType && typeValue.isString() ? typeValue.toString() : QString();
        const Type expected = type == "ready" ? Type::ready
            : type == "partial"               ? Type::partial
            : type == "transcript"            ? Type::transcript
            : type == "result"                ? Type::result
            : type == "error"                 ? Type::error
                                              : Type::other;
        ASSERT_EQ(int(f.type), int(expected)) << bytes.toStdString();
        const bool readsText = expected == Type::partial || expected == Type::transcript || expected == Type::result;
        const QJsonValue text = o.value("text");
        ASSERT_EQ(f.text, readsText && text.isString() ? text.toString() : QString()) << bytes.toStdString();
        if (expected == Type::result) {
            const QJsonValue provider = o.value("provider"), fallback = o.value("fallback"), format = o.value("format");
            // The proxy's own names are read as a log line would hold them.
            ASSERT_EQ(f.provider, provider.isString() ? std::optional<QString>(PeerText::clean(provider.toString())) : std::nullopt);
            ASSERT_EQ(f.fallback, fallback.isBool() && fallback.toBool());
            // Unlike provider, a format that is missing or not a string reads as an empty string
            // rather than as absent.
            ASSERT_EQ(f.format, format.isString() ? PeerText::clean(format.toString()) : QString());
        }
        if (expected == Type::error) {
            const QJsonValue message = o.value("message");
            // A string message is read after the same cleaning as the names; any other kind, or no
            // key at all, gives the default text.
            ASSERT_EQ(f.message, message.isString() ? PeerText::clean(message.toString()) : QStringLiteral("unknown error"));
        }

        // Damage: truncate, flip bytes or splice in junk.
        QByteArray damaged = bytes;
        // The serialized object is never empty, so each bounded() range is non-zero. Truncation
        // always keeps fewer bytes than the original, possibly none. The splice inserts five
        // bytes: 0xff, a NUL, and the openers of an object, an array and a string.
        switch (rng.bounded(3)) {
        case 0: damaged.truncate(qsizetype(rng.bounded(quint32(damaged.size())))); break;
        case 1:
            for (int k = 0; k < 3; ++k)
                damaged[qsizetype(rng.bounded(quint32(damaged.size())))] = char(rng.bounded(256));
            break;
        default: damaged.insert(qsizetype(rng.bounded(quint32(damaged.size()))), QByteArray("\xff\x00{[\"", 5)); break;
        }
        const ServerFrame g = StreamProtocol::parseServerFrame(damaged);
        // Damaged input that reads as other needs no further check; only a frame that still parses
        // is held to the rule below.
        if (g.type == Type::other)
            continue;
        // Whatever still parses must name its type in the bytes themselves.
        const char* names[] = {"ready", "partial", "transcript", "result", "error"};
        // names is indexed by the type's integer value, so this relies on ready through error
        // being the enum's first five values, in this order.
        ASSERT_TRUE(damaged.contains(names[int(g.type)])) << damaged.toStdString();
    }
}

TEST(StreamProtocolTest, HugeAndDeeplyNestedFramesAreReadWithoutTrouble)
{
    // An 8 MiB text string must come through whole, with no length cap that cuts it short.
    const QByteArray big = R"({"type":"partial","text":")" + QByteArray(8 * 1024 * 1024, 'x') + R"("})";
    const ServerFrame f = StreamProtocol::parseServerFrame(big);
    EXPECT_EQ(int(f.type), int(Type::partial));
    EXPECT_EQ(f.text.size(), 8 * 1024 * 1024);

    // The result's extra key holds 100000 nested arrays. The reader may reject the frame as other
    // or still read the text, but it must return either way.
    QByteArray deep = R"({"type":"result","text":"ok","x":)";
    deep += QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
    const ServerFrame g = StreamProtocol::parseServerFrame(deep);
    // Too deep for the JSON reader is fine; crashing is not.
    EXPECT_TRUE(g.type == Type::other || g.text == QLatin1String("ok"));
}

} // namespace
