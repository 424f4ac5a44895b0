#pragma once
// How the metrics uploader reaches the proxy: one POST with headers and a body,
// answered by an HTTP status or a transport failure. The store does not care
// which HTTP stack carries it.

#include "platform/NetworkError.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

class MetricsUploadTransport {
public:
    struct Reply {
        int statusCode = 0;                // 0 when no HTTP response arrived
        std::optional<NetworkError> error; // set when the request failed in transport
    };
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    using Completion = std::function<void(const Reply&)>;

    virtual ~MetricsUploadTransport() = default;
    // Sends without any response cache. `done` runs once, on any thread; a
    // request still outstanding when the transport is destroyed never calls it.
    virtual void post(const QUrl& url, const Headers& headers, const QByteArray& body,
                      std::chrono::milliseconds timeout, Completion done) = 0;
};
