/*
 * Holds one live QWebSocket at a time for the streaming client. open replaces any earlier socket.
 * attach wires the socket's signals to the Events callbacks behind a generation check. send writes
 * text frames, and close or abortAll retire sockets. A connected socket that is closing waits in
 * m_closing until it disconnects or the grace delay set through m_later runs out; then it is
 * aborted.
 */
#include "Core/Stream/StreamSocket.h"

#include "platform/SocketNetworkError.h"

#include <QNetworkRequest>

StreamSocket::StreamSocket(Events events, Later later, qint64 maxIncomingFrame, std::chrono::milliseconds closeGrace)
    : m_events(std::move(events))
    , m_later(std::move(later))
    , m_maxIncomingFrame(maxIncomingFrame)
    , m_closeGrace(closeGrace)
{
}

void StreamSocket::open(const QNetworkRequest& request)
{
    // The old socket is retired first, which removes its signal connections before the generation
    // moves on.
    close();
    const quint64 gen = ++m_generation;
    // Owned through this raw pointer. It is released by deleteLater in close or dropClosing, or
    // deleted directly in abortAll.
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest);
    m_socket->setMaxAllowedIncomingMessageSize(m_maxIncomingFrame);
    attach(m_socket, gen);
    // A TLS failure recorded for the previous socket is cleared before this one can report
    // anything.
    m_tlsFailure.reset();
    m_socket->open(request);
}

void StreamSocket::attach(QWebSocket* ws, quint64 gen)
{
    QObject::connect(ws, &QWebSocket::connected, ws, [this, gen, ws] {
        if (gen != m_generation)
            return;
        // Small frames go out at once: otherwise the commit after the last chunk
        // waits for that chunk's acknowledgement (up to the peer's delayed-ACK time).
        if (auto* tcp = ws->findChild<QAbstractSocket*>())
            tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_events.connected();
    });
    QObject::connect(ws, &QWebSocket::textMessageReceived, ws, [this, gen](const QString& text) {
        if (gen == m_generation)
            m_events.frame(text.toUtf8());
    });
    QObject::connect(ws, &QWebSocket::binaryMessageReceived, ws, [this, gen](const QByteArray& bytes) {
        if (gen == m_generation)
            m_events.frame(bytes);
    });
    QObject::connect(ws, &QWebSocket::sslErrors, ws, [this, gen](const QList<QSslError>& errors) {
        if (gen == m_generation)
            m_tlsFailure = SocketNetworkError::fromSslErrors(errors);
    });
    // When certificate errors were recorded, they replace a handshake failure or a connection-lost
    // mapping, because they say more than the bare socket error does.
    QObject::connect(ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), ws, [this, gen, ws](QAbstractSocket::SocketError error) {
        if (gen != m_generation)
            return;
        NetworkError mapped = SocketNetworkError::fromSocketError(error, ws->errorString());
        if (m_tlsFailure && (error == QAbstractSocket::SslHandshakeFailedError
                             || mapped.code == NetworkError::kNetworkConnectionLost))
            mapped = *m_tlsFailure;
        m_events.failure(mapped);
    });
    // A refused TCP connection arrives as a bare disconnect; the socket still knows why.
    QObject::connect(ws, &QWebSocket::disconnected, ws, [this, gen, ws] {
        if (gen != m_generation)
            return;
        // With no error recorded on the socket, the report is a plain connection lost. A recorded
        // TLS failure wins over both this and the mapped socket error.
        NetworkError mapped = NetworkError::connectionLost();
        if (ws->error() != QAbstractSocket::UnknownSocketError)
            mapped = SocketNetworkError::fromSocketError(ws->error(), ws->errorString());
        m_events.failure(m_tlsFailure.value_or(mapped));
    });
}

bool StreamSocket::send(const QByteArray& utf8Frame)
{
    // A byte count below the frame's UTF-8 size means only part of the frame went out, and that is
    // reported as false.
    if (!m_socket || m_socket->sendTextMessage(QString::fromUtf8(utf8Frame)) < utf8Frame.size())
        return false;
    // Out now rather than on the socket's next write-ready turn of the loop:
    // one wake-up of this thread fewer for every audio chunk.
    m_socket->flush();
    return true;
}

void StreamSocket::close()
{
    if (!m_socket)
        return;
    // m_socket is cleared first, so isOpen is false and send fails from here on.
    QWebSocket* ws = std::exchange(m_socket, nullptr);
    // Every connection goes, including the handlers from attach, so the retired socket reports
    // nothing to Events.
    QObject::disconnect(ws, nullptr, nullptr, nullptr);
    // A socket that is still connecting, or already unconnected, has no close handshake to wait
    // for, so it is aborted at once.
    if (ws->state() != QAbstractSocket::ConnectedState) {
        ws->abort();
        ws->deleteLater();
        return;
    }
    // Let the close frame out and wait a little for the proxy's reply.
    QPointer<QWebSocket> guard(ws);
    // This is made after the blanket disconnect above, so it survives it: the proxy's answering
    // disconnect deletes the socket.
    QObject::connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
    ws->close(QWebSocketProtocol::CloseCodeNormal, QString());
    m_closing.push_back(guard);
    // Whichever comes first wins. If the disconnect already deleted the socket, the QPointer is
    // null when the grace runs out.
    m_later(m_closeGrace, [this, guard] { dropClosing(guard); });
}

void StreamSocket::dropClosing(const QPointer<QWebSocket>& ws)
{
    // Entries whose sockets were deleted by their own disconnect are pruned on every call, so
    // m_closing does not keep dead pointers.
    std::erase_if(m_closing, [](const QPointer<QWebSocket>& p) { return p.isNull(); });
    // The socket is still alive after the grace, meaning the close handshake did not finish, so it
    // is aborted and deleted.
    if (ws) {
        std::erase(m_closing, ws);
        ws->abort();
        ws->deleteLater();
    }
}

void StreamSocket::abortAll()
{
    if (m_socket) {
        QObject::disconnect(m_socket, nullptr, nullptr, nullptr);
        m_socket->abort();
        // Deleted at once, not later, so no socket this object opened outlives the call.
        delete std::exchange(m_socket, nullptr);
    }
    for (const QPointer<QWebSocket>& ws : m_closing) {
        if (ws) {
            QObject::disconnect(ws, nullptr, nullptr, nullptr);
            ws->abort();
            delete ws.data();
        }
    }
    m_closing.clear();
}
