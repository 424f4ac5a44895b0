/*
 * Implements the fake WebSocket server as a public object that owns a QThread running
 * FakeWebSocketWorker, a QTcpServer, and reaches it only through runOnWorker, which blocks until
 * the work has run there. The worker accepts plain or TLS sockets, parses the HTTP upgrade and
 * either refuses it with the scripted status or answers 101. It then decodes client frames,
 * reassembles fragmented messages and answers JSON "start" and "commit" messages with scripted
 * replies. Everything seen is appended to the owner's m_connections under the owner's mutex, and
 * the test reads copies. The worker copies the script for each step, so setScript affects the next
 * message handled.
 */
#include "support/FakeWebSocketServer.h"

#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonDocument>
#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <QtEndian>

namespace {
// Frame::receivedNs values come from the steady clock, so they are comparable only with each other
// and other steady_clock readings.
std::int64_t steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The fixed GUID that RFC 6455 appends to the client key when computing Sec-WebSocket-Accept.
const QByteArray kAcceptGuid = QByteArrayLiteral("258EAFA5-E914-47DA-95CA-C5AB0DC85B11");

// Any status not listed here gets "Refused" as its reason phrase; the numeric status is sent
// either way.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 401: return QByteArrayLiteral("Unauthorized");
    case 403: return QByteArrayLiteral("Forbidden");
    case 429: return QByteArrayLiteral("Too Many Requests");
    case 500: return QByteArrayLiteral("Internal Server Error");
    default: return QByteArrayLiteral("Refused");
    }
}
} // namespace

// Lives on the fake's thread; every socket is touched there only.
class FakeWebSocketWorker : public QTcpServer {
public:
    FakeWebSocketWorker(FakeWebSocketServer* owner, std::optional<QSslConfiguration> tls)
        : m_owner(owner), m_tls(std::move(tls)) {}

    // Per-connection parse state; index is the position of this connection's entry in the owner's
    // m_connections, fixed at accept time.
    struct Peer {
        // QPointer turns null once the socket is deleted after disconnect, so later sends and
        // drops on this peer do nothing.
        QPointer<QTcpSocket> socket;
        int index = -1;
        QByteArray buffer;
        bool upgraded = false;
        // messageOpcode and message hold the data message being reassembled across continuation
        // frames.
        quint8 messageOpcode = 0;
        QByteArray message;
        // Ensures at most one Close frame is sent per connection, whichever side starts the close.
        bool closeSent = false;
    };

    void sendOn(int index, const QByteArray& raw)
    {
        if (Peer* peer = at(index); peer && peer->socket)
            peer->socket->write(raw);
    }

    // closeOn always hangs up after the Close frame.
    void closeOn(int index, quint16 code, const QByteArray& reason = {})
    {
        if (Peer* peer = at(index))
            sendClose(*peer, code, true, reason);
    }

    void dropOn(int index)
    {
        if (Peer* peer = at(index); peer && peer->socket)
            peer->socket->abort();
    }

protected:
    // Each accepted socket gets the next index under the owner's mutex, so connectionCount rises
    // as soon as TCP connects, before any upgrade.
    void incomingConnection(qintptr descriptor) override
    {
        QTcpSocket* socket = nullptr;
        if (m_tls) {
            auto* ssl = new QSslSocket(this);
            ssl->setSslConfiguration(*m_tls);
            socket = ssl;
        } else {
            socket = new QTcpSocket(this);
        }
        // A socket that cannot take the descriptor is deleted and no Connection entry is added.
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // The lambdas capture the shared_ptr, so the Peer stays alive for as long as its signal
        // connections.
        auto peer = std::make_shared<Peer>();
        peer->socket = socket;
        {
            QMutexLocker lock(&m_owner->m_mutex);
            peer->index = int(m_owner->m_connections.size());
            m_owner->m_connections.append(FakeWebSocketServer::Connection{});
        }
        m_peers.push_back(peer);
        connect(socket, &QTcpSocket::readyRead, this, [this, peer] { onReadable(*peer); });
        // Records tcpClosed and schedules the socket's deletion, after which the QPointer reads as
        // null.
        connect(socket, &QTcpSocket::disconnected, this, [this, peer] {
            record(*peer, [](FakeWebSocketServer::Connection& c) { c.tcpClosed = true; });
            if (peer->socket)
                peer->socket->deleteLater();
        });
        // Encryption starts only after the signals are connected; readyRead on a QSslSocket yields
        // decrypted bytes.
        if (auto* ssl = qobject_cast<QSslSocket*>(socket))
            ssl->startServerEncryption();
    }

private:
    // A negative index picks the most recently accepted peer and an unknown index gives null.
    // Peers are never removed, so indices keep matching m_connections.
    Peer* at(int index)
    {
        if (m_peers.empty())
            return nullptr;
        if (index < 0)
            return m_peers.back().get();
        for (const auto& peer : m_peers) {
            if (peer->index == index)
                return peer.get();
        }
        return nullptr;
    }

    // Copies the script under the owner's lock so a concurrent setScript from the test thread
    // cannot be half-read.
    FakeWebSocketServer::Script script() const
    {
        QMutexLocker lock(&m_owner->m_mutex);
        return m_owner->m_script;
    }

    template <typename F>
    void record(const Peer& peer, F change)
    {
        QMutexLocker lock(&m_owner->m_mutex);
        change(m_owner->m_connections[peer.index]);
    }

    // Bytes accumulate in the buffer. Before the upgrade nothing is parsed until the blank line
    // ending the headers, and bytes after it stay buffered to be parsed as frames in this same
    // call.
    void onReadable(Peer& peer)
    {
        if (!peer.socket)
            return;
        peer.buffer += peer.socket->readAll();
        if (!peer.upgraded) {
            const qsizetype end = peer.buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = peer.buffer.left(end + 4);
            peer.buffer.remove(0, end + 4);
            handleUpgrade(peer, head);
            // After a refusal, any bytes left in the buffer are never parsed.
            if (!peer.upgraded)
                return;
        }
        // Parses every complete frame in the buffer and stops at an incomplete one or once the
        // socket has been deleted.
        while (peer.socket && parseFrame(peer)) {
        }
    }

    void handleUpgrade(Peer& peer, const QByteArray& head)
    {
        QList<QPair<QByteArray, QByteArray>> headers;
        const QList<QByteArray> lines = head.split('\n');
        QByteArray path;
        // From "GET /stream HTTP/1.1" the path is the second token, "/stream".
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        path = requestLine.value(1);
        QByteArray key;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (line.isEmpty() || colon < 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            headers.append({name, value});
            if (name.compare("Sec-WebSocket-Key", Qt::CaseInsensitive) == 0)
                key = value;
        }
        // upgraded is recorded as true only when no refusal status is scripted, and it is recorded
        // before any response is written.
        const int refuse = script().refuseUpgradeStatus;
        record(peer, [&](FakeWebSocketServer::Connection& c) {
            c.requestHead = head;
            c.headers = headers;
            c.path = path;
            c.upgraded = refuse == 0;
        });
        if (refuse != 0) {
            const QByteArray body = QByteArrayLiteral(R"({"error":"refused"})");
            peer.socket->write("HTTP/1.1 " + QByteArray::number(refuse) + ' ' + reasonPhrase(refuse)
                               + "\r\nContent-Type: application/json\r\nContent-Length: "
                               + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            peer.socket->disconnectFromHost();
            return;
        }
        // Accept value is base64(SHA-1(key + GUID)), as RFC 6455 requires.
        const QByteArray accept = QCryptographicHash::hash(key + kAcceptGuid, QCryptographicHash::Sha1).toBase64();
        peer.socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
        peer.upgraded = true;
    }

    // One client frame (always masked) off the buffer; false when incomplete.
    bool parseFrame(Peer& peer)
    {
        QByteArray& b = peer.buffer;
        if (b.size() < 2)
            return false;
        const auto* p = reinterpret_cast<const uchar*>(b.constData());
        const bool fin = p[0] & 0x80;
        const quint8 opcode = p[0] & 0x0F;
        const bool masked = p[1] & 0x80;
        quint64 length = p[1] & 0x7F;
        qsizetype offset = 2;
        // Length 126 means a 2-byte big-endian length follows and 127 means an 8-byte one; e.g. a
        // 300-byte masked frame has an 8-byte header (2 + 2 + 4 mask) and needs 308 buffered
        // bytes.
        if (length == 126) {
            if (b.size() < 4)
                return false;
            length = qFromBigEndian<quint16>(p + 2);
            offset = 4;
        } else if (length == 127) {
            if (b.size() < 10)
                return false;
            length = qFromBigEndian<quint64>(p + 2);
            offset = 10;
        }
        const qsizetype maskOffset = offset;
        // The 4-byte mask key follows the length; unmasked frames are accepted too and copied as
        // they are.
        if (masked)
            offset += 4;
        // Nothing is consumed until the whole frame is buffered, so a frame split across reads is
        // retried on the next readyRead.
        if (quint64(b.size()) < quint64(offset) + length)
            return false;
        QByteArray payload = b.mid(offset, qsizetype(length));
        if (masked) {
            for (qsizetype i = 0; i < payload.size(); ++i)
                payload[i] = char(payload[i] ^ b[maskOffset + (i % 4)]);
        }
        b.remove(0, offset + qsizetype(length));
        handleFrame(peer, fin, opcode, payload);
        return true;
    }

    void handleFrame(Peer& peer, bool fin, quint8 opcode, const QByteArray& payload)
    {
        // Control frames are recorded at once, even between fragments of a data message, and leave
        // the reassembly state untouched.
        if (opcode >= 0x8) {
            record(peer, [&](FakeWebSocketServer::Connection& c) { c.frames.append({opcode, payload, steadyNowNs()}); });
            // Close echoes the client's code (1000 if none) and hangs up, but only when
            // answerClose is set; Ping gets a Pong with the same payload; Pong is only recorded.
            if (opcode == FakeWebSocketServer::Close && script().answerClose)
                sendClose(peer, payload.size() >= 2 ? qFromBigEndian<quint16>(payload.constData()) : 1000, true);
            else if (opcode == FakeWebSocketServer::Ping)
                peer.socket->write(FakeWebSocketServer::encodeFrame(FakeWebSocketServer::Pong, payload));
            return;
        }
        // Any non-continuation data frame starts a new message and discards an unfinished one.
        if (opcode != FakeWebSocketServer::Continuation) {
            peer.messageOpcode = opcode;
            peer.message.clear();
        }
        peer.message += payload;
        if (!fin)
            return;
        const quint8 kind = peer.messageOpcode;
        // Only whole messages are recorded, under the first frame's opcode, so text sent in three
        // fragments is one Frame entry.
        const QByteArray message = std::exchange(peer.message, QByteArray());
        record(peer, [&](FakeWebSocketServer::Connection& c) { c.frames.append({kind, message, steadyNowNs()}); });
        // Only text messages are read as JSON; one that is not a JSON object, or has no "type",
        // gives an empty type that react ignores.
        if (kind == FakeWebSocketServer::Text)
            react(peer, QJsonDocument::fromJson(message).object().value(QLatin1String("type")).toString());
    }

    void react(Peer& peer, const QString& type)
    {
        const FakeWebSocketServer::Script s = script();
        if (type == QLatin1String("start")) {
            if (s.closeBeforeFirstReply) {
                sendClose(peer, 1011, true);
                return;
            }
            // The QPointer copy lets a delayed reply be skipped if the socket was deleted in the
            // meantime.
            QPointer<QTcpSocket> socket = peer.socket;
            auto send = [socket, replies = s.firstReplies] {
                if (!socket)
                    return;
                for (const QByteArray& reply : replies)
                    socket->write(FakeWebSocketServer::encodeFrame(FakeWebSocketServer::Text, reply));
            };
            // With zero delay the replies are written before react returns; otherwise a timer on
            // the worker thread sends them.
            if (s.firstReplyDelay.count() > 0)
                QTimer::singleShot(s.firstReplyDelay, this, send);
            else
                send();
        } else if (type == QLatin1String("commit")) {
            // Aborts without a Close frame and sends no commit replies.
            if (s.dropOnCommit) {
                peer.socket->abort();
                return;
            }
            QPointer<QTcpSocket> socket = peer.socket;
            auto answer = [socket, replies = s.commitReplies] {
                if (!socket)
                    return;
                for (const QByteArray& reply : replies)
                    socket->write(FakeWebSocketServer::encodeFrame(FakeWebSocketServer::Text, reply));
            };
            if (s.commitReplyDelay.count() > 0)
                QTimer::singleShot(s.commitReplyDelay, this, answer);
            else
                answer();
        }
    }

    void sendClose(Peer& peer, quint16 code, bool hangUp, const QByteArray& reason = {})
    {
        if (!peer.socket || peer.closeSent)
            return;
        peer.closeSent = true;
        // Close payload is the 2-byte big-endian code followed by up to 123 reason bytes.
        QByteArray payload(2, '\0');
        qToBigEndian<quint16>(code, payload.data());
        payload += reason.left(123); // a control frame's payload is at most 125 bytes
        peer.socket->write(FakeWebSocketServer::encodeFrame(FakeWebSocketServer::Close, payload));
        // disconnectFromHost lets queued bytes, including this Close frame, be written before the
        // TCP connection closes.
        if (hangUp)
            peer.socket->disconnectFromHost();
    }

    FakeWebSocketServer* m_owner;
    std::optional<QSslConfiguration> m_tls;
    std::vector<std::shared_ptr<Peer>> m_peers;
};

FakeWebSocketServer::FakeWebSocketServer()
    : FakeWebSocketServer(Script{})
{
}

FakeWebSocketServer::FakeWebSocketServer(Script script, std::optional<QSslConfiguration> tls)
    : m_script(std::move(script))
    , m_tls(tls.has_value())
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("fake-websocket"));
    m_worker = new FakeWebSocketWorker(this, std::move(tls));
    m_worker->moveToThread(m_thread);
    m_thread->start();
    // Port 0 lets the system pick a free port; the blocking call ensures m_port is set before the
    // constructor returns.
    runOnWorker([this] {
        m_worker->listen(QHostAddress::LocalHost, 0);
        m_port = m_worker->serverPort();
    });
}

FakeWebSocketServer::~FakeWebSocketServer()
{
    // The worker is deleted on its own thread, where its sockets live, and before that thread is
    // stopped.
    runOnWorker([this] {
        delete m_worker;
        m_worker = nullptr;
    });
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

void FakeWebSocketServer::runOnWorker(std::function<void()> work) const
{
    // Blocks the caller until the work has run on the worker thread, so calling it from that
    // thread would deadlock.
    QMetaObject::invokeMethod(m_worker, std::move(work), Qt::BlockingQueuedConnection);
}

QString FakeWebSocketServer::baseUrl() const
{
    return (m_tls ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:")) + QString::number(m_port);
}

quint16 FakeWebSocketServer::port() const
{
    return m_port;
}

void FakeWebSocketServer::setScript(const Script& script)
{
    QMutexLocker lock(&m_mutex);
    m_script = script;
}

QList<FakeWebSocketServer::Connection> FakeWebSocketServer::connections() const
{
    QMutexLocker lock(&m_mutex);
    return m_connections;
}

int FakeWebSocketServer::connectionCount() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_connections.size());
}

FakeWebSocketServer::Connection FakeWebSocketServer::connection(int index) const
{
    QMutexLocker lock(&m_mutex);
    // An out-of-range index yields a default Connection with no frames.
    return m_connections.value(index);
}

QList<QJsonObject> FakeWebSocketServer::jsonFrames(int index) const
{
    QList<QJsonObject> out;
    for (const Frame& f : connection(index).frames) {
        // A text frame that is not a JSON object gives an empty object here rather than being
        // skipped.
        if (f.opcode == Text)
            out.append(QJsonDocument::fromJson(f.payload).object());
    }
    return out;
}

QList<QByteArray> FakeWebSocketServer::audioChunks(int index) const
{
    QList<QByteArray> out;
    for (const QJsonObject& o : jsonFrames(index)) {
        if (o.value(QLatin1String("type")).toString() == QLatin1String("audio"))
            out.append(QByteArray::fromBase64(o.value(QLatin1String("data")).toString().toLatin1()));
    }
    return out;
}

void FakeWebSocketServer::sendText(const QByteArray& utf8, int index)
{
    sendBytes(encodeFrame(Text, utf8), index);
}

void FakeWebSocketServer::sendBinary(const QByteArray& bytes, int index)
{
    sendBytes(encodeFrame(Binary, bytes), index);
}

void FakeWebSocketServer::sendRawFrame(quint8 firstByte, const QByteArray& payload, int index)
{
    // Length and payload come from encodeFrame, then the first byte is replaced, so e.g. 0xC1
    // sends a final text frame with RSV1 set.
    QByteArray frame = encodeFrame(firstByte & 0x0F, payload, firstByte & 0x80);
    frame[0] = char(firstByte);
    sendBytes(frame, index);
}

// The bytes go out unframed; with no matching peer or a deleted socket nothing is sent.
void FakeWebSocketServer::sendBytes(const QByteArray& raw, int index)
{
    runOnWorker([this, raw, index] { m_worker->sendOn(index, raw); });
}

void FakeWebSocketServer::closeWith(quint16 code, int index, const QByteArray& reason)
{
    runOnWorker([this, code, index, reason] { m_worker->closeOn(index, code, reason); });
}

void FakeWebSocketServer::drop(int index)
{
    runOnWorker([this, index] { m_worker->dropOn(index); });
}

bool FakeWebSocketServer::waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    return waitUntil(done, int(timeout.count()));
}

bool FakeWebSocketServer::waitForFrames(int index, int count, std::chrono::milliseconds timeout) const
{
    // Counts recorded entries, whole messages and control frames, rather than frames on the wire.
    return waitFor([&] { return connection(index).frames.size() >= count; }, timeout);
}

QByteArray FakeWebSocketServer::encodeFrame(quint8 opcode, const QByteArray& payload, bool fin)
{
    QByteArray frame;
    // Server frames are never masked; e.g. a 200-byte final text frame starts 0x81 0x7E 0x00 0xC8
    // (126 marker, then 200 in two big-endian bytes).
    frame.append(char((fin ? 0x80 : 0x00) | (opcode & 0x0F)));
    const quint64 n = quint64(payload.size());
    if (n < 126) {
        frame.append(char(n));
    } else if (n <= 0xFFFF) {
        frame.append(char(126));
        QByteArray len(2, '\0');
        qToBigEndian<quint16>(quint16(n), len.data());
        frame.append(len);
    } else {
        frame.append(char(127));
        QByteArray len(8, '\0');
        qToBigEndian<quint64>(n, len.data());
        frame.append(len);
    }
    frame.append(payload);
    return frame;
}
