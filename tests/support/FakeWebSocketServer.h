#pragma once
// A scripted stand-in for the proxy's streaming endpoint on 127.0.0.1: a
// small WebSocket server of its own (not Qt's), so it can refuse upgrades,
// stay silent, drop connections and send malformed frames on demand. It runs
// on its own thread and records the upgrade request and every frame in order.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QSslConfiguration>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QThread;
class FakeWebSocketWorker;

class FakeWebSocketServer {
public:
    enum Opcode : quint8 { Continuation = 0x0, Text = 0x1, Binary = 0x2, Close = 0x8, Ping = 0x9, Pong = 0xA };

    struct Script {
        // Non-zero: the upgrade is answered with this HTTP status and the connection closed.
        int refuseUpgradeStatus = 0;
        // Frames sent once the start frame arrived; empty means no reply at all.
        QList<QByteArray> firstReplies{QByteArrayLiteral(R"({"type":"ready"})")};
        std::chrono::milliseconds firstReplyDelay{0};
        // Instead of replying to the start frame: close (code 1011) and hang up.
        bool closeBeforeFirstReply = false;
        // Frames sent when the commit arrives; empty means no answer.
        QList<QByteArray> commitReplies{
            QByteArrayLiteral(R"({"type":"result","text":"hello world","format":"plain","provider":"fake","fallback":false})")};
        std::chrono::milliseconds commitReplyDelay{0};
        // Hang up without a close frame when the commit arrives.
        bool dropOnCommit = false;
        // false: the client's close frame gets no reply and the connection stays open.
        bool answerClose = true;
    };

    struct Frame {
        quint8 opcode = 0;
        QByteArray payload;
        std::int64_t receivedNs = 0; // steady clock, when the whole frame was read
    };

    struct Connection {
        QByteArray requestHead;                          // the upgrade request, verbatim
        QList<QPair<QByteArray, QByteArray>> headers;    // in order, names as sent
        QByteArray path;
        QList<Frame> frames;                             // whole messages and control frames, in order
        bool upgraded = false;
        bool tcpClosed = false;                          // the client hung up (or we did)
    };

    FakeWebSocketServer();
    explicit FakeWebSocketServer(Script script, std::optional<QSslConfiguration> tls = std::nullopt);
    ~FakeWebSocketServer();
    FakeWebSocketServer(const FakeWebSocketServer&) = delete;
    FakeWebSocketServer& operator=(const FakeWebSocketServer&) = delete;

    // "http://127.0.0.1:<port>" (or https with TLS): what the client gets as proxy base.
    QString baseUrl() const;
    quint16 port() const;
    void setScript(const Script& script);

    QList<Connection> connections() const;
    int connectionCount() const;
    Connection connection(int index) const;
    // The text frames of one connection read as JSON objects.
    QList<QJsonObject> jsonFrames(int index) const;
    // The "data" of the audio frames of one connection, base64-decoded, in order.
    QList<QByteArray> audioChunks(int index) const;

    // On connection `index`, the newest when negative:
    void sendText(const QByteArray& utf8, int index = -1);
    void sendBinary(const QByteArray& bytes, int index = -1);
    // A frame whose first byte (FIN, RSV bits, opcode) is given as is.
    void sendRawFrame(quint8 firstByte, const QByteArray& payload, int index = -1);
    void sendBytes(const QByteArray& raw, int index = -1);
    void closeWith(quint16 code, int index = -1, const QByteArray& reason = {});
    void drop(int index = -1);

    // Spins the caller's event loop until `done` holds or `timeout` passes.
    static bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Waits for a message of `count` frames on connection `index`.
    bool waitForFrames(int index, int count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // Encodes one server frame (unmasked).
    static QByteArray encodeFrame(quint8 opcode, const QByteArray& payload, bool fin = true);

private:
    friend class FakeWebSocketWorker;
    void runOnWorker(std::function<void()> work) const;

    mutable QMutex m_mutex;
    Script m_script;
    QList<Connection> m_connections;
    QThread* m_thread = nullptr;
    FakeWebSocketWorker* m_worker = nullptr;
    quint16 m_port = 0;
    bool m_tls = false;
};
