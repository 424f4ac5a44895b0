#pragma once
// The proxy's WebSocket as the streaming client holds it, on the client's
// thread: one live socket at a time. A replaced or closed socket goes quiet at
// once; a connected one gets a short grace to trade close frames first.

#include "platform/NetworkError.h"

#include <QByteArray>
#include <QPointer>
#include <QWebSocket>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QNetworkRequest;

class StreamSocket {
public:
    // What the live socket reports; nothing comes from a replaced or closed one.
    struct Events {
        std::function<void()> connected;
        std::function<void(const QByteArray&)> frame;
        std::function<void(const NetworkError&)> failure;
    };
    // Runs `work` on the client's thread after `delay`, while the client exists.
    using Later = std::function<void(std::chrono::milliseconds delay, std::function<void()> work)>;

    // A frame larger than `maxIncomingFrame` closes the socket.
    StreamSocket(Events events, Later later, qint64 maxIncomingFrame, std::chrono::milliseconds closeGrace);
    StreamSocket(const StreamSocket&) = delete;
    StreamSocket& operator=(const StreamSocket&) = delete;

    // Closes the live socket, as close() does, and opens a new one; the new
    // socket's generation is current from here on.
    void open(const QNetworkRequest& request);
    bool isOpen() const { return m_socket != nullptr; }
    // Counts the opened sockets: work queued for one socket checks it is still current.
    quint64 generation() const { return m_generation; }
    // Whether the whole frame went out; false without a live socket.
    bool send(const QByteArray& utf8Frame);
    void close();
    // Drops the live socket and those still closing at once, without close
    // frames. Call it on the client's thread before the socket goes.
    void abortAll();

private:
    void attach(QWebSocket* socket, quint64 gen);
    void dropClosing(const QPointer<QWebSocket>& socket);

    Events m_events;
    Later m_later;
    qint64 m_maxIncomingFrame;
    std::chrono::milliseconds m_closeGrace;
    QWebSocket* m_socket = nullptr;
    quint64 m_generation = 0;
    std::optional<NetworkError> m_tlsFailure;
    std::vector<QPointer<QWebSocket>> m_closing;
};
