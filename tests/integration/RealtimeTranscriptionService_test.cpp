// The streaming client against a scripted WebSocket proxy on 127.0.0.1.
// Time-outs run on virtual time; only the socket itself is real.

#include "Core/Stream/RealtimeTranscriptionService.h"
#include "Helpers/Base/DebugLog.h"
#include "support/CompletionProbe.h"
#include "support/FakeWebSocketServer.h"
#include "support/fake/ManualScheduler.h"
#include "support/QtTestPrinters.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using namespace std::chrono_literals;
using Service = RealtimeTranscriptionService;
using Kind = Service::State::Kind;
using Outcome = std::variant<ScribeResult, Service::Error>;
using ConnectProbe = CompletionProbe<std::optional<Service::Error>>;
using ResultProbe = CompletionProbe<Outcome>;

namespace {

// 100 ms of 16 kHz mono 16-bit audio whose first four bytes carry a sequence number.
QByteArray numberedChunk(quint32 sequence)
{
    // Fills 3200 bytes (100 ms × 16000 samples/s × 2 bytes) with the low seven bits of the
    // sequence, then overwrites the first four bytes with the sequence in big-endian order;
    // sequence 7 gives 00 00 00 07 followed by 3196 bytes of 0x07.
    QByteArray chunk(3200, char(sequence & 0x7F));
    qToBigEndian<quint32>(sequence, chunk.data());
    return chunk;
}

quint32 sequenceOf(const QByteArray& chunk)
{
    // Reads the number back from the first four bytes; a chunk shorter than four bytes yields
    // 0xFFFFFFFF, which no test sequence uses.
    return chunk.size() >= 4 ? qFromBigEndian<quint32>(chunk.constData()) : 0xFFFFFFFF;
}

QString describe(const Outcome& outcome)
{
    // Turns an outcome into text for assertions and failure messages: an error gives the service's
    // own description, and any result gives the fixed placeholder.
    if (const auto* error = std::get_if<Service::Error>(&outcome))
        return Service::errorDescription(*error);
    return QStringLiteral("<result>");
}

// Returns the value of the first header whose name matches case-insensitively, or an empty value.
// When present is given, it tells an empty value apart from a missing header.
QByteArray headerValue(const FakeWebSocketServer::Connection& c, const QByteArray& name, bool* present = nullptr)
{
    for (const auto& [key, value] : c.headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            if (present)
                *present = true;
            return value;
        }
    }
    if (present)
        *present = false;
    return {};
}

// Finds the first Close frame from the client whose payload holds at least two bytes and returns
// its big-endian status code, with the remaining bytes as the reason. It returns nullopt when no
// such frame arrived.
std::optional<quint16> closeCode(const FakeWebSocketServer::Connection& c, QByteArray* reason = nullptr)
{
    for (const auto& frame : c.frames) {
        if (frame.opcode == FakeWebSocketServer::Close && frame.payload.size() >= 2) {
            if (reason)
                *reason = frame.payload.mid(2);
            return qFromBigEndian<quint16>(frame.payload.constData());
        }
    }
    return std::nullopt;
}

// Each test gets a fresh virtual clock, a fake proxy and a client built on that clock; virtual
// time moves only when a test calls clock.advance, while socket traffic runs in real time.
class StreamClientTest : public ::testing::Test {
protected:
    // Notes where the shared debug log ends now, so wsLog later reads only the lines this test
    // wrote.
    void SetUp() override { logStart = QFile(DebugLog::shared().logPath()).size(); }
    // Destroys the client first, so a completion still pending fires inside the test's teardown.
    void TearDown() override { client.reset(); }

    // The defaults give a token and a device id that pass the header checks; the context always
    // carries appName=Editor, which the start frame echoes.
    ConnectProbe startConnect(const QString& base, const QString& token = QStringLiteral("ovd_0123abcd"),
                              const QString& device = QStringLiteral("5E2F7A10-0000-4000-8000-00000000C0DE"))
    {
        ConnectProbe probe;
        client->connect(base, token, device, QStringLiteral("en"), {{QStringLiteral("appName"), QStringLiteral("Editor")}},
                        probe.callback());
        return probe;
    }

    // Starts from a default script, lets the test change it, then installs it on the fake.
    void scriptServer(const std::function<void(FakeWebSocketServer::Script&)>& change)
    {
        FakeWebSocketServer::Script script;
        change(script);
        server.setScript(script);
    }

    // A connect to a proxy that took the start frame and stays silent.
    ConnectProbe connectToSilentProxy()
    {
        // With no first replies the proxy never sends ready. Waiting for one frame on connection 0
        // makes sure the start frame arrived before the test moves the clock.
        scriptServer([](auto& s) { s.firstReplies.clear(); });
        ConnectProbe probe = startConnect(server.baseUrl());
        EXPECT_TRUE(server.waitForFrames(0, 1));
        return probe;
    }

    // Connects to the fake and expects `ready`.
    void connectStreaming()
    {
        ConnectProbe probe = startConnect(server.baseUrl());
        ASSERT_TRUE(probe.wait());
        ASSERT_FALSE(probe.value().has_value()) << Service::errorDescription(*probe.value()).toStdString();
        ASSERT_EQ(client->state().kind(), Kind::streaming);
    }

    ResultProbe commit(std::optional<double> timeout = std::nullopt)
    {
        ResultProbe probe;
        client->commitAndWaitForResult(timeout, probe.callback());
        return probe;
    }

    bool waitForState(Kind kind)
    {
        // Polls in real time, because state changes happen on the client's thread.
        return FakeWebSocketServer::waitFor([&] { return client->state().kind() == kind; });
    }

    // Lets every step queued so far run on the client's thread: a call that
    // the present state refuses without a change serves as the barrier.
    void settle()
    {
        // While streaming, a connect is refused without any change; in any other state a commit
        // with no timeout is refused. Either refusal completes only after the steps queued before
        // it, so waiting on it drains that queue.
        if (client->state().kind() == Kind::streaming) {
            ConnectProbe barrier;
            client->connect(server.baseUrl(), {}, {}, {}, {}, barrier.callback());
            ASSERT_TRUE(barrier.wait());
        } else {
            ResultProbe barrier;
            client->commitAndWaitForResult(std::nullopt, barrier.callback());
            ASSERT_TRUE(barrier.wait());
        }
    }

    // The "[WS]" lines this test wrote, without their time and source stamps.
    QStringList wsLog() const
    {
        QFile file(DebugLog::shared().logPath());
        // If the log cannot be read, the result is an empty list.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        file.seek(logStart);
        QStringList lines;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            // Keeps each line from its "[WS] " marker onward, which drops the time and source
            // prefix; lines without the marker are skipped.
            const qsizetype at = line.indexOf(QLatin1String("[WS] "));
            if (at >= 0)
                lines << line.mid(at);
        }
        return lines;
    }

    ManualScheduler clock;
    FakeWebSocketServer server;
    // Built on clock, so every timeout the client starts waits on virtual time.
    std::unique_ptr<Service> client = std::make_unique<Service>(clock);
    // Byte offset into the debug log, taken in SetUp.
    qint64 logStart = 0;
};

TEST_F(StreamClientTest, OneDictationPutsTheProtocolsFramesOnTheWireInOrder)
{
    ASSERT_NO_FATAL_FAILURE(connectStreaming());
    client->sendAudio(QByteArray()); // empty chunks send nothing
    for (quint32 i = 0; i < 50; ++i)
        client->sendAudio(numberedChunk(i));
    ResultProbe result = commit();
    ASSERT_TRUE(result.wait());
    ASSERT_TRUE(std::holds_alternative<ScribeResult>(result.value())) << describe(result.value()).toStdString();
    EXPECT_EQ(std::get<ScribeResult>(result.value()),
              (ScribeResult{QStringLiteral("hello world"), std::nullopt, QStringLiteral("plain"), QStringLiteral("fake"), false}));
    EXPECT_EQ(client->state().kind(), Kind::completed);
    EXPECT_EQ(client->state().result()->text, QStringLiteral("hello world"));

    client->disconnect();
    ASSERT_TRUE(waitForState(Kind::idle));
    // Waits until the proxy sees the TCP connection closed before reading the frames it recorded.
    ASSERT_TRUE(FakeWebSocketServer::waitFor([&] { return server.connection(0).tcpClosed; }));

    const auto c = server.connection(0);
    EXPECT_EQ(c.path, QByteArray("/scribe"));
    EXPECT_EQ(headerValue(c, "Authorization"), QByteArray("Bearer ovd_0123abcd"));
    EXPECT_EQ(headerValue(c, "X-Device-ID"), QByteArray("5E2F7A10-0000-4000-8000-00000000C0DE"));
    // Nothing beyond the upgrade itself and the two identifying headers; no subprotocol.
    QSet<QByteArray> names;
    for (const auto& header : c.headers)
        names.insert(header.first.toLower());
    EXPECT_EQ(names, (QSet<QByteArray>{"host", "upgrade", "connection", "sec-websocket-key", "sec-websocket-version",
                                       "authorization", "x-device-id"}));

    const QList<QJsonObject> frames = server.jsonFrames(0);
    // 52 = one start frame, 50 audio frames and one commit; the empty chunk added no frame.
    ASSERT_EQ(frames.size(), 52); // start, 50 audio, commit
    EXPECT_EQ(frames.first(), (QJsonObject{{"type", "start"}, {"context", QJsonObject{{"appName", "Editor"}}}, {"language", "en"}}));
    EXPECT_EQ(frames.last(), (QJsonObject{{"type", "commit"}, {"final", true}}));
    for (const auto& frame : server.connection(0).frames)
        EXPECT_NE(frame.opcode, FakeWebSocketServer::Binary) << "every client frame is a text frame";
    const QList<QByteArray> chunks = server.audioChunks(0);
    ASSERT_EQ(chunks.size(), 50);
    for (quint32 i = 0; i < 50; ++i) {
        EXPECT_EQ(sequenceOf(chunks[int(i)]), i);
        EXPECT_EQ(chunks[int(i)], numberedChunk(i)) << "chunk bytes travel unchanged";
    }
    // Starts non-empty, so an empty reason afterwards proves that closeCode wrote it.
    QByteArray reason = "unset";
    EXPECT_EQ(closeCode(c, &reason), std::optional<quint16>(1000));
    EXPECT_TRUE(reason.isEmpty());

    // The result line gives only the length ("hello world" is 11 chars), so the transcript text
    // stays out of the log.
    EXPECT_EQ(wsLog(), (QStringList{"[WS] connecting to proxy scribe", "[WS] connecting → streaming (ready)",
                                    "[WS] streaming → committed", "[WS] result (provider=fake, fallback=false): [11 chars]",
                                    "[WS] disconnected → idle"}));
}

// The sockets of this process connected to `port` on 127.0.0.1, and whether
// each sends small writes at once (TCP_NODELAY).
QList<bool> sendsAtOnceTo(quint16 port)
{
    // Walks this process's open descriptors. getpeername fails for anything that is not a socket,
    // and the checks keep only IPv4 peers on port. The fake's accepted sockets have the client's
    // ephemeral port as their peer, so only client-side sockets match.
    QList<bool> found;
    QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& name : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        const int fd = name.toInt();
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET
            || ntohs(peer.sin_port) != port)
            continue;
        int on = 0;
        socklen_t size = sizeof on;
        // A socket is recorded only when its TCP_NODELAY option can be read.
        if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) == 0)
            found << (on != 0);
    }
    return found;
}

// The commit follows the last chunk at once: a small frame written while the
// chunk before it is unacknowledged must not wait for that acknowledgement
// (the peer may hold it up to its delayed-ACK time, tens of milliseconds).
TEST_F(StreamClientTest, SmallFramesLeaveWithoutWaitingForTheChunkBeforeToBeAcknowledged)
{
    ASSERT_NO_FATAL_FAILURE(connectStreaming());
    // Exactly one client socket to the proxy, with TCP_NODELAY on.
    EXPECT_EQ(sendsAtOnceTo(server.port()), QList<bool>{true});
}

TEST_F(StreamClientTest, EmptyTokenAndDeviceIdStillSendBothHeaders)
{
    ConnectProbe probe = startConnect(server.baseUrl(), QString(), QString());
    ASSERT_TRUE(probe.wait());
    ASSERT_FALSE(probe.value().has_value());
    const auto c = server.connection(0);
    // The raw request keeps "Bearer " with its trailing space, so an empty token still produces
    // the header.
    EXPECT_TRUE(c.requestHead.contains("\r\nAuthorization: Bearer \r\n")) << c.requestHead.toStdString();
    bool present = false;
    EXPECT_EQ(headerValue(c, "X-Device-ID", &present), QByteArray());
    // present tells an empty X-Device-ID apart from a missing one.
    EXPECT_TRUE(present) << c.requestHead.toStdString();
}

// One scripted proxy reply to the handshake, together with what the client must report for it.
struct HandshakeCase {
    const char* name;
    std::function<void(FakeWebSocketServer::Script&)> script;
    int networkCode; // 0: the client's own error
    const char* description;
    bool closesWith1000; // the client closed an upgraded socket itself
};

class HandshakeOutcome : public StreamClientTest, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(HandshakeOutcome, FailsConnectLogsAndReturnsToIdleWithTheSocketClosed)
{
    const HandshakeCase& param = GetParam();
    scriptServer(param.script);

    ConnectProbe probe = startConnect(server.baseUrl());
    ASSERT_TRUE(probe.wait());
    ASSERT_TRUE(probe.value().has_value());
    const Service::Error error = *probe.value();
    EXPECT_EQ(Service::errorDescription(error), QString::fromUtf8(param.description));
    // Only platform errors carry a code to compare; the client's own errors are checked by their
    // description alone.
    if (param.networkCode != 0) {
        ASSERT_TRUE(std::holds_alternative<NetworkError>(error)) << "platform errors pass unwrapped";
        EXPECT_EQ(std::get<NetworkError>(error).code, param.networkCode);
    }
    EXPECT_EQ(client->state().kind(), Kind::idle);
    EXPECT_TRUE(wsLog().contains(QStringLiteral("[WS] connection failed: ") + QString::fromUtf8(param.description)));
    // In every case the proxy ends up seeing the TCP connection closed.
    ASSERT_TRUE(FakeWebSocketServer::waitFor([&] { return server.connection(0).tcpClosed; }));
    // Only cases where the upgrade succeeded have a WebSocket to close, so only they check for
    // status 1000.
    if (param.closesWith1000) {
        EXPECT_EQ(closeCode(server.connection(0)), std::optional<quint16>(1000));
    }

    // The failed attempt leaves the client usable for the next one.
    server.setScript({});
    ASSERT_NO_FATAL_FAILURE(connectStreaming());
    // The failed connect completed exactly once, and the later session did not call it again.
    EXPECT_EQ(probe.calls(), 1);
}

// Each case's name becomes the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(
    Replies, HandshakeOutcome,
    ::testing::Values(
        HandshakeCase{"Upgrade401", [](auto& s) { s.refuseUpgradeStatus = 401; }, -1011,
                      "There was a bad response from the server.", false},
        HandshakeCase{"Upgrade500", [](auto& s) { s.refuseUpgradeStatus = 500; }, -1011,
                      "There was a bad response from the server.", false},
        HandshakeCase{"ClosedBeforeReady", [](auto& s) { s.closeBeforeFirstReply = true; }, -1005,
                      "The network connection was lost.", false},
        HandshakeCase{"FirstReplyPartial", [](auto& s) { s.firstReplies = {R"({"type":"partial","text":"hi"})"}; }, 0,
                      "Session did not start", true},
        HandshakeCase{"FirstReplyNotJson", [](auto& s) { s.firstReplies = {"ready"}; }, 0, "Session did not start", true},
        HandshakeCase{"FirstReplyArray", [](auto& s) { s.firstReplies = {R"([{"type":"ready"}])"}; }, 0,
                      "Session did not start", true},
        HandshakeCase{"FirstReplyErrorWithMessage",
                      [](auto& s) { s.firstReplies = {R"({"type":"error","message":"quota exhausted"})"}; }, 0,
                      "Scribe error: quota exhausted", true},
        HandshakeCase{"FirstReplyErrorMessageNotText",
                      [](auto& s) { s.firstReplies = {R"({"type":"error","message":42})"}; }, 0,
                      "Scribe error: unknown error", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamClientTest, HandshakeErrorWithoutMessageLogsBothLinesInOrder)
{
    // A bare error frame has no message, so both the handshake log line and the failure fall back
    // to "unknown error", in that order, after the connecting line.
    scriptServer([](auto& s) { s.firstReplies = {R"({"type":"error"})"}; });
    ConnectProbe probe = startConnect(server.baseUrl());
    ASSERT_TRUE(probe.wait());
    ASSERT_TRUE(probe.value().has_value());
    EXPECT_EQ(Service::errorDescription(*probe.value()), QStringLiteral("Scribe error: unknown error"));
    EXPECT_EQ(wsLog(), (QStringList{"[WS] connecting to proxy scribe", "[WS] server error during handshake: unknown error",
                                    "[WS] connection failed: Scribe error: unknown error"}));
    EXPECT_EQ(client->state().kind(), Kind::idle);
}

TEST_F(StreamClientTest, NothingListeningFailsWithCouldNotConnect)
{
    QTcpServer reserve;
    // Binds an ephemeral port and releases it at once, so the connect goes to a port that was just
    // freed.
    ASSERT_TRUE(reserve.listen(QHostAddress::LocalHost, 0));
    const quint16 port = reserve.serverPort();
    reserve.close();
    ConnectProbe probe = startConnect(QStringLiteral("http://127.0.0.1:%1").arg(port));
    ASSERT_TRUE(probe.wait());
    ASSERT_TRUE(probe.value().has_value());
    ASSERT_TRUE(std::holds_alternative<NetworkError>(*probe.value()));
    EXPECT_EQ(std::get<NetworkError>(*probe.value()).code, NetworkError::kCannotConnectToHost);
    EXPECT_EQ(Service::errorDescription(*probe.value()), QStringLiteral("Could not connect to the server."));
    EXPECT_EQ(client->state().kind(), Kind::idle);
}

TEST_F(StreamClientTest, SlowReadyWithinTheOpeningTimeOutStillConnects)
{
    // Ready comes after 300 ms of real delay, while the opening timeout waits on the virtual
    // clock.
    scriptServer([](auto& s) { s.firstReplyDelay = 300ms; });
    ConnectProbe probe = startConnect(server.baseUrl());
    ASSERT_TRUE(server.waitForFrames(0, 1));
    // Virtual time stops one second short of the opening timeout, so no time-out fires while ready
    // is on its way.
    clock.advance(Service::kOpeningTimeout - 1s);
    ASSERT_TRUE(probe.wait());
    EXPECT_FALSE(probe.value().has_value());
    EXPECT_EQ(client->state().kind(), Kind::streaming);
    // Ten more virtual seconds pass the old deadline; the client is still streaming, which shows
    // the timer was cancelled when ready came.
    clock.advance(10s); // the opening timer is gone
    settle();
    EXPECT_EQ(client->state().kind(), Kind::streaming);
}

TEST_F(StreamClientTest, NoFirstReplyTimesOutAsTheRequestTimeOut)
{
    ConnectProbe probe = connectToSilentProxy();
    // One millisecond before the deadline; settle lets any due work run first, so zero calls
    // proves the timer has not fired.
    clock.advance(Service::kOpeningTimeout - 1ms);
    settle();
    EXPECT_EQ(probe.calls(), 0);
    EXPECT_EQ(client->state().kind(), Kind::connecting);
    // The last millisecond reaches the deadline exactly, and the connect fails as a timed-out
    // request.
    clock.advance(1ms);
    ASSERT_TRUE(probe.wait());
    ASSERT_TRUE(probe.value().has_value());
    EXPECT_EQ(std::get<NetworkError>(*probe.value()).code, NetworkError::kTimedOut);
    EXPECT_TRUE(wsLog().contains(QStringLiteral("[WS] connection failed: The request timed out.")));
    EXPECT_EQ(client->state().kind(), Kind::idle);
    ASSERT_TRUE(FakeWebSocketServer::waitFor([&] { return server.connection(0).tcpClosed; }));
    // The client closes the upgraded socket itself, with status 1000.
    EXPECT_EQ(closeCode(server.connection(0)), std::optional<quint16>(1000));
}

TEST_F(StreamClientTest, RefusedCallsLeaveTheSessionUntouched)
{
    // Commit and connect outside their states.
    ResultProbe early = commit();
    ASSERT_TRUE(early.wait());
    EXPECT_EQ(describe(early.value()), QStringLiteral("Invalid state: commitAndWait called in state: idle"));

    ASSERT_NO_FATAL_FAILURE(connectStreaming());
    ConnectProbe second = startConnect(server.baseUrl());
    ASSERT_TRUE(second.wait());
    ASSERT_TRUE(second.value().has_value());
    EXPECT_EQ(Service::errorDescription(*second.value()), QStringLiteral("Invalid state: connect called in state: streaming"));
    EXPECT_EQ(client->state().kind(), Kind::streaming);
    // The refused second connect opened no new connection.
    EXPECT_EQ(server.connectionCount(), 1);

    client->sendAudio(numberedChunk(7));
    ResultProbe result = commit();
    ASSERT_TRUE(result.wait());
    EXPECT_TRUE(std::holds_alternative<ScribeResult>(result.value()));
    client->sendAudio(numberedChunk(8)); // after the commit: dropped
    ResultProbe again = commit();
    ASSERT_TRUE(again.wait());
    EXPECT_EQ(describe(again.value()), QStringLiteral("Invalid state: commitAndWait called in state: completed"));
    // Drains the client's queue so the dropped send has been handled before the received chunks
    // are counted.
    settle();
    const QList<QByteArray> chunks = server.audioChunks(0);
    ASSERT_EQ(chunks.size(), 1);
    // Only chunk 7 arrived; chunk 8 came after the commit.
    EXPECT_EQ(sequenceOf(chunks[0]), 7u);
}

TEST_F(StreamClientTest, ChunksBeforeReadyAreDroppedNotQueued)
{
    // 200 ms of real delay keeps the client connecting while chunk 1 is sent.
    scriptServer([](auto& s) { s.firstReplyDelay = 200ms; });
    ConnectProbe probe = startConnect(server.baseUrl());
    client->sendAudio(numberedChunk(1));
    ASSERT_TRUE(probe.wait());
    client->sendAudio(numberedChunk(2));
    ASSERT_TRUE(commit().wait());
    const QList<QByteArray> chunks = server.audioChunks(0);
    ASSERT_EQ(chunks.size(), 1);
    // Chunk 1, sent while connecting, is gone; chunk 2, sent after ready, is the only chunk
    // received.
    EXPECT_EQ(sequenceOf(chunks[0]), 2u);
}

TEST_F(StreamClientTest, BadAddressFailsWithoutTouchingTheNetwork)
{
    // Text that is not a URL, an empty string and a non-HTTP scheme all fail the same way.
    for (const QString& base : {QStringLiteral("not a url"), QString(), QStringLiteral("ftp://127.0.0.1")}) {
        ConnectProbe probe = startConnect(base);
        ASSERT_TRUE(probe.wait());
        ASSERT_TRUE(probe.value().has_value());
        EXPECT_EQ(Service::errorDescription(*probe.value()), QStringLiteral("WebSocket connection failed: Bad URL"));
        // Unlike a failed handshake, a bad address leaves the client failed, not idle.
        EXPECT_EQ(client->state().kind(), Kind::failed);
        // Refused until the caller disconnects.
        ConnectProbe refused = startConnect(server.baseUrl());
        ASSERT_TRUE(refused.wait());
        EXPECT_EQ(Service::errorDescription(*refused.value()), QStringLiteral("Invalid state: connect called in state: failed"));
        client->disconnect();
        ASSERT_TRUE(waitForState(Kind::idle));
    }
    // None of the three addresses reached the fake.
    EXPECT_EQ(server.connectionCount(), 0);
}

// The token and device identifier become handshake headers: a line break in
// either would add a header of its own, so the client refuses to connect.
TEST_F(StreamClientTest, HeaderValuesThatCouldSplitTheHandshakeAreRefused)
{
    // A CR LF in the token and a bare LF in the device id; each would start a new header line.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("ovd_1\r\nX-Injected: 1"), QStringLiteral("5E2F7A10-0000-4000-8000-00000000C0DE")},
        {QStringLiteral("ovd_0123abcd"), QStringLiteral("ID\nX-Injected: 1")},
    };
    for (const auto& [token, device] : cases) {
        ConnectProbe probe = startConnect(server.baseUrl(), token, device);
        ASSERT_TRUE(probe.wait());
        ASSERT_TRUE(probe.value().has_value());
        EXPECT_EQ(Service::errorDescription(*probe.value()), QStringLiteral("WebSocket connection failed: Bad header value"));
        client->disconnect();
        ASSERT_TRUE(waitForState(Kind::idle));
    }
    // Both were refused before any socket was opened.
    EXPECT_EQ(server.connectionCount(), 0);
}

struct TimeoutCase {
    // The commit timeout in seconds, or nullopt for the default.
    std::optional<double> given;
    // The virtual time after the commit at which the timeout must fire.
    std::chrono::milliseconds fires;
    const char* logLine;
};

class CommitTimeout : public StreamClientTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(CommitTimeout, UnansweredCommitFailsAfterItsTimeOut)
{
    // The fake sends no reply to the commit, so only the timeout can end the wait.
    scriptServer([](auto& s) { s.commitReplies.clear(); });
    ASSERT_NO_FATAL_FAILURE(connectStreaming());
    ResultProbe result = commit(GetParam().given);
    ASSERT_TRUE(waitForState(Kind::committed));
    // One millisecond short of the deadline, then settle, so zero calls proves the timeout does
    // not fire early.
    clock.advance(GetParam().fires - 1ms);
    settle();
    EXPECT_EQ(result.calls(), 0);
    clock.advance(1ms);
    ASSERT_TRUE(result.wait());
    EXPECT_EQ(describe(result.value()), QStringLiteral("Transcript commit timed out"));
    EXPECT_EQ(client->state().kind(), Kind::failed);
    EXPECT_TRUE(wsLog().contains(QString::fromUtf8(GetParam().logLine))) << wsLog().join('\n').toStdString();
    // A result that comes too late reaches nobody.
    server.sendText(R"({"type":"result","text":"late"})");
    // The late result still moves the state from failed to completed, but the callback is not
    // called a second time.
    ASSERT_TRUE(waitForState(Kind::completed));
    EXPECT_EQ(result.calls(), 1);
}

// Without a timeout the default of 8 s applies; a given 2.5 s fires at 2500 ms, and the log shows
// one decimal place.
INSTANTIATE_TEST_SUITE_P(Given, CommitTimeout,
                         ::testing::Values(TimeoutCase{std::nullopt, 8000ms, "[WS] commit timeout after 8.0s"},
                                           TimeoutCase{2.5, 2500ms, "[WS] commit timeout after 2.5s"}));

TEST_F(StreamClientTest, ResultJustBeforeTheTimeOutWins)
{
    scriptServer([](auto& s) { s.commitReplies.clear(); });
    ASSERT_NO_FATAL_FAILURE(connectStreaming());
    ResultProbe result = commit(2.5);
    ASSERT_TRUE(server.waitForFrames(0, 2));
    // One millisecond before the 2.5 s deadline.
    clock.advance(2499ms);
    server.sendText(R"({"type":"result","text":"just in time"})");
    ASSERT_TRUE(result.wait());
    // A further second passes the deadline; the completed state and the single call show that the
    // result cancelled the timer.
    clock.advance(1s);
    settle();
    EXPECT_EQ(client->state().kind(), Kind::completed);
    EXPECT_EQ(result.calls(), 1);
    EXPECT_FALSE(wsLog().join('\n').contains(QLatin1String("commit timeout")));
}

TEST_F(StreamClientTest, NegativeOrEndlessTimeOutIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(connectStreaming());
    // A negative value, infinity and NaN are each refused with an Invalid state error, and the
    // stream stays open.
    for (double bad : {-1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        ResultProbe result = commit(bad);
        ASSERT_TRUE(result.wait());
        EXPECT_TRUE(describe(result.value()).startsWith(QLatin1String("Invalid state: ")));
        EXPECT_EQ(client->state().kind(), Kind::streaming);
    }
}

TEST_F(StreamClientTest, ResultBeforeCommitCompletesAndRefusesTheCommit)
{
    ASSERT_NO_FATAL_FAILURE(connectStreaming());
    // A result before any commit completes the session at once.
    server.sendText(R"({"type":"result","text":"early"})");
    ASSERT_TRUE(waitForState(Kind::completed));
    EXPECT_EQ(client->state().result()->text, QStringLiteral("early"));
    ResultProbe result = commit();
    ASSERT_TRUE(result.wait());
    EXPECT_EQ(describe(result.value()), QStringLiteral("Invalid state: commitAndWait called in state: completed"));
}

TEST_F(StreamClientTest, ErrorFrameWhileWaitingFailsTheCommit)
{
    scriptServer([](auto& s) { s.commitReplies = {R"({"type":"error","message":"back end down"})"}; });
    ASSERT_NO_FATAL_FAILURE(connectStreaming());
    ResultProbe result = commit();
    ASSERT_TRUE(result.wait());
    EXPECT_EQ(describe(result.value()), QStringLiteral("Scribe error: back end down"));
    EXPECT_EQ(client->state().kind(), Kind::failed);
    EXPECT_TRUE(wsLog().contains(QStringLiteral("[WS] error event: back end down")));
    // Ten virtual seconds pass the default commit timeout; the single call shows the timer did not
    // fire as well.
    clock.advance(10s);
    settle();
    EXPECT_EQ(result.calls(), 1);
}

TEST_F(StreamClientTest, DisconnectWhileWaitingResumesTheCallerAndIgnoresTheClosedSocket)
{
    scriptServer([](auto& s) { s.commitReplies.clear(); });
    // Both callbacks are set only to see which of them disconnect clears.
    client->setOnPartialTranscript([](const QString&) {});
    client->setOnCommittedTranscript([](const QString&) {});
    ASSERT_NO_FATAL_FAILURE(connectStreaming());
    ResultProbe result = commit();
    ASSERT_TRUE(waitForState(Kind::committed));
    client->disconnect();
    // Disconnect drops the partial callback but keeps the committed-transcript callback.
    EXPECT_FALSE(client->hasOnPartialTranscript());
    EXPECT_TRUE(client->hasOnCommittedTranscript());
    ASSERT_TRUE(result.wait());
    // The waiting commit is resumed with a disconnected error rather than left hanging.
    EXPECT_EQ(describe(result.value()), QStringLiteral("Invalid state: disconnected"));
    settle();
    EXPECT_EQ(client->state().kind(), Kind::idle);
    const QStringList log = wsLog();
    const qsizetype idle = log.indexOf(QStringLiteral("[WS] disconnected → idle"));
    ASSERT_GE(idle, 0);
    // After the idle line, the closed socket's cancelled receive is logged and then ignored, with
    // no change of state.
    EXPECT_EQ(log.mid(idle), (QStringList{"[WS] disconnected → idle", "[WS] receive error: cancelled",
                                          "[WS] ignoring post-disconnect error: cancelled"}));
    clock.advance(10s); // the commit time-out went with the session
    settle();
    EXPECT_EQ(result.calls(), 1);
    EXPECT_EQ(client->state().kind(), Kind::idle);
}

TEST_F(StreamClientTest, DisconnectWhileConnectingCancelsTheConnect)
{
    ConnectProbe probe = connectToSilentProxy();
    // Disconnecting during the handshake completes the connect with a cancelled error; moving past
    // the opening timeout afterwards calls nothing more.
    client->disconnect();
    ASSERT_TRUE(probe.wait());
    ASSERT_TRUE(probe.value().has_value());
    EXPECT_EQ(std::get<NetworkError>(*probe.value()).code, NetworkError::kCancelled);
    ASSERT_TRUE(waitForState(Kind::idle));
    clock.advance(Service::kOpeningTimeout);
    settle();
    EXPECT_EQ(probe.calls(), 1);
}

TEST_F(StreamClientTest, PartialsAndTranscriptsFeedTheCallbacksAndTheResult)
{
    QStringList partials, committed;
    QMutex mutex;
    // The callbacks may run on the client's thread, so both lists are guarded by the mutex.
    client->setOnPartialTranscript([&](const QString& t) { QMutexLocker l(&mutex); partials << t; });
    client->setOnCommittedTranscript([&](const QString& t) { QMutexLocker l(&mutex); committed << t; });
    // The commit reply holds only a type, so every result field takes its default.
    scriptServer([](auto& s) { s.commitReplies = {R"({"type":"result"})"}; });
    ASSERT_NO_FATAL_FAILURE(connectStreaming());

    // 1.3 s of virtual time after ready, which the partial log lines report as elapsed time.
    clock.advance(1300ms);
    server.sendText(R"({"type":"partial","text":"he"})");
    server.sendText(R"({"type":"partial","text":"hello"})");
    ASSERT_TRUE(FakeWebSocketServer::waitFor([&] { return client->lastPartialText() == QLatin1String("hello"); }));
    server.sendBinary(R"({"type":"partial"})"); // binary frames read the same; no text reads as empty
    ASSERT_TRUE(FakeWebSocketServer::waitFor([&] { return client->lastPartialText().isEmpty(); }));
    server.sendText(R"({"type":"transcript","text":"first"})");
    server.sendText(R"({"type":"transcript","text":"héllo wörld"})");
    ASSERT_TRUE(FakeWebSocketServer::waitFor([&] { QMutexLocker l(&mutex); return committed.size() == 2; }));
    ResultProbe result = commit();
    ASSERT_TRUE(result.wait());
    ASSERT_TRUE(std::holds_alternative<ScribeResult>(result.value()));
    // Only its type: defaults, plus the newest transcript.
    EXPECT_EQ(std::get<ScribeResult>(result.value()),
              (ScribeResult{QString(), QStringLiteral("héllo wörld"), QString(), std::nullopt, false}));
    {
        QMutexLocker l(&mutex);
        EXPECT_EQ(partials, (QStringList{"he", "hello", ""}));
        EXPECT_EQ(committed, (QStringList{"first", "héllo wörld"}));
    }
    // Skips the connecting and ready lines. Partials are numbered from 1 and logged by length
    // only: "he" 2, "hello" 5, "first" 5, "héllo wörld" 11 chars.
    EXPECT_EQ(wsLog().mid(2, 6),
              (QStringList{"[WS] partial #1 (1.3s): [2 chars]", "[WS] partial #2 (1.3s): [5 chars]",
                           "[WS] partial #3 (1.3s): [0 chars]", "[WS] transcript: [5 chars]",
                           "[WS] transcript: [11 chars]", "[WS] streaming → committed"}));

    // A new session starts from fresh counters and texts.
    client->disconnect();
    server.setScript({});
    ASSERT_NO_FATAL_FAILURE(connectStreaming());
    EXPECT_TRUE(client->lastPartialText().isEmpty());
    // The index 1 sends on the new session's socket.
    server.sendText(R"({"type":"partial","text":"again"})", 1);
    ResultProbe second = commit();
    ASSERT_TRUE(second.wait());
    ASSERT_TRUE(std::holds_alternative<ScribeResult>(second.value()));
    // No transcript arrived in this session, so the earlier session's transcript is not carried
    // over.
    EXPECT_FALSE(std::get<ScribeResult>(second.value()).rawTranscript.has_value());
    // Numbering and elapsed time start again: partial #1 at 0.0 s.
    EXPECT_TRUE(wsLog().contains(QStringLiteral("[WS] partial #1 (0.0s): [5 chars]")));
}

TEST_F(StreamClientTest, EmptyTranscriptGivesNoRawTranscript)
{
    scriptServer([](auto& s) {
        // An empty transcript, then a result whose format is a number, whose provider is null and
        // whose fallback is the string "true".
        s.commitReplies = {R"({"type":"transcript","text":""})",
                           R"({"type":"result","text":"x","format":7,"provider":null,"fallback":"true"})"};
    });
    ASSERT_NO_FATAL_FAILURE(connectStreaming());
    ResultProbe result = commit();
    ASSERT_TRUE(result.wait());
    ASSERT_TRUE(std::holds_alternative<ScribeResult>(result.value()));
    // Fields of the wrong JSON type read as defaults: empty format, no provider, fallback false.
    // The empty transcript leaves rawTranscript unset.
    EXPECT_EQ(std::get<ScribeResult>(result.value()), (ScribeResult{"x", std::nullopt, QString(), std::nullopt, false}));
    // A missing provider is logged as "?".
    EXPECT_TRUE(wsLog().contains(QStringLiteral("[WS] result (provider=?, fallback=false): [1 chars]")));
}

TEST_F(StreamClientTest, DroppedConnectionFailsTheStreamAndTheWaitingCommit)
{
    ASSERT_NO_FATAL_FAILURE(connectStreaming());
    // Cuts the connection while no commit is pending.
    server.drop();
    ASSERT_TRUE(waitForState(Kind::failed));
    const auto error = client->state().error();
    ASSERT_TRUE(error && std::holds_alternative<NetworkError>(*error));
    EXPECT_EQ(std::get<NetworkError>(*error).code, NetworkError::kNetworkConnectionLost);
    EXPECT_TRUE(wsLog().contains(QStringLiteral("[WS] receive error: The network connection was lost.")));
    client->sendAudio(numberedChunk(1)); // silently dropped
    ResultProbe refused = commit();
    ASSERT_TRUE(refused.wait());
    EXPECT_EQ(describe(refused.value()), QStringLiteral("Invalid state: commitAndWait called in state: failed"));
    // The failed state lasts until disconnect, which returns the client to idle for the second
    // half of the test.
    client->disconnect();
    ASSERT_TRUE(waitForState(Kind::idle));

    // Dropped while the commit waits: the caller gets the platform error.
    scriptServer([](auto& s) { s.dropOnCommit = true; });
    ASSERT_NO_FATAL_FAILURE(connectStreaming());
    ResultProbe result = commit();
    ASSERT_TRUE(result.wait());
    // The commit completes with the platform error itself.
    EXPECT_EQ(describe(result.value()), QStringLiteral("The network connection was lost."));
    EXPECT_EQ(client->state().kind(), Kind::failed);
    clock.advance(10s);
    settle();
    EXPECT_EQ(result.calls(), 1);
}

// The upload refuses replies past 2 MB; the stream holds the same cap, so
// a 3 MB transcript fails the stream (the dictation falls back) instead of being pasted.
TEST_F(StreamClientTest, AFrameLargerThanTheReplyCapFailsTheStream)
{
    ASSERT_NO_FATAL_FAILURE(connectStreaming());
    // 3 MB of text, more than the 2 MB reply cap.
    const QString huge(3 * 1024 * 1024, QLatin1Char('a'));
    server.sendText(QStringLiteral(R"({"type":"result","text":"%1"})").arg(huge).toUtf8());
    ASSERT_TRUE(waitForState(Kind::failed));
    // Nothing from the oversized frame is kept as a result.
    EXPECT_FALSE(client->state().result());
}

TEST_F(StreamClientTest, ProxySilentAfterTheCloseIsNotWaitedFor)
{
    // The proxy never answers the client's close frame.
    scriptServer([](auto& s) { s.answerClose = false; });
    ASSERT_NO_FATAL_FAILURE(connectStreaming());
    client->disconnect();
    ASSERT_TRUE(waitForState(Kind::idle));
    // The client drops the TCP connection without waiting for a close reply.
    EXPECT_TRUE(FakeWebSocketServer::waitFor([&] { return server.connection(0).tcpClosed; }));
    EXPECT_EQ(closeCode(server.connection(0)), std::optional<quint16>(1000));
    ASSERT_NO_FATAL_FAILURE(connectStreaming());
    clock.advance(Service::kCloseGrace); // the backstop for the old socket finds nothing to do
    settle();
    // The first socket's backstop timer leaves the second connection open.
    EXPECT_FALSE(server.connection(1).tcpClosed);
    EXPECT_EQ(client->state().kind(), Kind::streaming);
}

TEST_F(StreamClientTest, LateEventsOfAnEarlierSocketNeverTouchTheNextDictation)
{
    scriptServer([](auto& s) {
        s.answerClose = false; // keeps dictation 1's socket open after the client closed it
        s.commitReplies.clear();
    });
    ASSERT_NO_FATAL_FAILURE(connectStreaming());
    ResultProbe first = commit();
    ASSERT_TRUE(waitForState(Kind::committed));
    client->disconnect();
    ASSERT_NO_FATAL_FAILURE(connectStreaming()); // dictation 2, queued right behind the disconnect
    ASSERT_EQ(server.connectionCount(), 2);

    // Dictation 1's socket now reports a result, an error and a drop.
    server.sendText(R"({"type":"result","text":"stale"})", 0);
    server.sendText(R"({"type":"error","message":"stale"})", 0);
    server.drop(0);
    ASSERT_TRUE(FakeWebSocketServer::waitFor([&] { return server.connection(0).tcpClosed; }));
    // Lets the events from the old socket be handled before the state is checked.
    settle();
    EXPECT_EQ(client->state().kind(), Kind::streaming);

    client->sendAudio(numberedChunk(1));
    // The default script is back in place before the fresh result arrives on connection 1.
    server.setScript({});
    server.sendText(R"({"type":"result","text":"fresh"})", 1);
    ASSERT_TRUE(waitForState(Kind::completed));
    EXPECT_EQ(client->state().result()->text, QStringLiteral("fresh"));
    // The first commit completed once, through the disconnect, and never through the stale result.
    EXPECT_EQ(first.calls(), 1);
    EXPECT_EQ(describe(first.value()), QStringLiteral("Invalid state: disconnected"));
    // None of the stale events reached the log.
    EXPECT_FALSE(wsLog().join('\n').contains(QLatin1String("stale")));
}

TEST_F(StreamClientTest, DestroyingTheClientCompletesThePendingWaiter)
{
    scriptServer([](auto& s) { s.commitReplies.clear(); });
    ASSERT_NO_FATAL_FAILURE(connectStreaming());
    ResultProbe result = commit();
    ASSERT_TRUE(waitForState(Kind::committed));
    // Destroying the client completes the waiter synchronously, so calls() is checked without
    // waiting.
    client.reset();
    ASSERT_EQ(result.calls(), 1);
    EXPECT_EQ(describe(result.value()), QStringLiteral("Invalid state: self deallocated"));
    clock.advance(10s); // the time-out of the gone client does nothing
    EXPECT_EQ(result.calls(), 1);
}

TEST_F(StreamClientTest, MalformedFramesWhileStreamingAreReadByTheProtocolAndNeverFatal)
{
    ASSERT_NO_FATAL_FAILURE(connectStreaming());
    // Frames that are empty, not JSON, not an object, lack a string type, carry a type the client
    // does not act on while streaming, or are truncated; each must leave the stream running.
    const QList<QByteArray> ignored = {
        "", "not json", "[1,2,3]", "\"text\"", "42", "null", R"({"type":7})", R"({"type":null,"text":"x"})",
        R"({"type":"ready"})", R"({"type":"start"})", R"({"kind":"result"})", R"({"type":"RESULT","text":"x"})",
        QByteArray(200, '['),
        "{\"type\":\"result\"" /* truncated */,
    };
    for (const QByteArray& frame : ignored)
        server.sendText(frame);
    server.sendBinary(QByteArray("\x00\x01\x02\xff", 4));
    server.sendBinary("{\"type\":\"partial\",\"text\":\"\xff\xfe\"}"); // not UTF-8: not JSON either
    server.sendText(R"({"type":"partial","text":{"nested":true}})");
    // A large frame within the reply cap: 1 MB of text in one partial.
    server.sendText(R"({"type":"partial","text":")" + QByteArray(1024 * 1024, 'a') + R"("})");
    // A 1 MB partial can take a while to cross the socket, hence the longer 20 s wait.
    ASSERT_TRUE(FakeWebSocketServer::waitFor([&] { return client->lastPartialText().size() == 1024 * 1024; }, 20s));
    EXPECT_EQ(client->state().kind(), Kind::streaming);

    // Generated junk, none of it a result or an error.
    QRandomGenerator rng(20261213);
    const QList<QByteArray> types = {"partial", "transcript", "ready", "unknown", "", "Partial"};
    for (int i = 0; i < 400; ++i) {
        QByteArray frame;
        // Three kinds of frame: random bytes, JSON objects with a random type and random field
        // values, and a partial cut off at a random length.
        switch (rng.bounded(3)) {
        case 0: {
            frame.resize(rng.bounded(1, 300));
            for (auto& c : frame)
                c = char(rng.bounded(256));
            // The replacements keep the frame's length and remove the words "result" and "error",
            // so no random frame can end the session.
            frame.replace("result", "xxxxxx").replace("error", "xxxxx");
            break;
        }
        case 1: {
            const QJsonValue values[] = {QJsonValue(1.5), QJsonValue(true), QJsonValue(), QJsonValue("s"), QJsonArray{1}, QJsonObject{{"a", 1}}};
            // Types come from a list without result or error, which includes an empty type and a
            // capitalised one.
            QJsonObject o{{"type", QString::fromLatin1(types[rng.bounded(int(types.size()))])}};
            o.insert("text", values[rng.bounded(6)]);
            o.insert("fallback", values[rng.bounded(6)]);
            frame = QJsonDocument(o).toJson(QJsonDocument::Compact);
            break;
        }
        default:
            frame = QJsonDocument(QJsonObject{{"type", "partial"}, {"text", QString::number(i)}}).toJson();
            // Cuts the document at a random length below its full size; whatever is left can at
            // most be read as a partial.
            frame.truncate(rng.bounded(int(frame.size())));
            break;
        }
        // Text frames must hold UTF-8 (the socket enforces it), so raw bytes go as binary.
        if (frame.isValidUtf8() && rng.bounded(2))
            server.sendText(frame);
        else
            server.sendBinary(frame);
    }
    // A final partial shows that frames are still read after all the junk.
    server.sendText(R"({"type":"partial","text":"still here"})");
    ASSERT_TRUE(FakeWebSocketServer::waitFor([&] { return client->lastPartialText() == QLatin1String("still here"); }, 20s));
    EXPECT_EQ(client->state().kind(), Kind::streaming);

    ResultProbe result = commit();
    ASSERT_TRUE(result.wait());
    // The session still commits normally after the junk.
    EXPECT_TRUE(std::holds_alternative<ScribeResult>(result.value())) << describe(result.value()).toStdString();
}

TEST_F(StreamClientTest, ProtocolViolationByTheProxyFailsTheStreamCleanly)
{
    scriptServer([](auto& s) { s.commitReplies.clear(); });
    ASSERT_NO_FATAL_FAILURE(connectStreaming());
    ResultProbe result = commit();
    // A text frame that is not UTF-8 breaks the WebSocket protocol itself.
    server.sendRawFrame(0x81, "{\"type\":\"partial\",\"text\":\"\xff\xfe\"}");
    // The protocol error fails the waiting commit and the session along with it.
    ASSERT_TRUE(result.wait());
    EXPECT_TRUE(std::holds_alternative<Service::Error>(result.value()));
    EXPECT_EQ(client->state().kind(), Kind::failed);
    client->disconnect();
    ASSERT_TRUE(waitForState(Kind::idle));

    // Reserved bits and an unknown opcode, the same.
    ASSERT_NO_FATAL_FAILURE(connectStreaming());
    ResultProbe second = commit();
    // 0xF3 sets the final bit and all three reserved bits, with opcode 3.
    server.sendRawFrame(0xF3, "junk");
    ASSERT_TRUE(second.wait());
    EXPECT_TRUE(std::holds_alternative<Service::Error>(second.value()));
}

} // namespace
