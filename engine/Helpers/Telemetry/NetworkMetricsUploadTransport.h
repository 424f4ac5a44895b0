#pragma once
// The metrics upload over the engine's HTTPS session, with certificate checks
// on. Replies come on the session's thread.

#include "Helpers/Telemetry/MetricsUploadTransport.h"

#include <memory>
#include <mutex>

class HttpSession;

class NetworkMetricsUploadTransport : public MetricsUploadTransport {
public:
    static constexpr qint64 kMaxReplyBytes = 64 * 1024;

    NetworkMetricsUploadTransport();
    ~NetworkMetricsUploadTransport() override;

    void post(const QUrl& url, const Headers& headers, const QByteArray& body, std::chrono::milliseconds timeout,
              Completion done) override;

private:
    // Closed when the transport goes: a reply that arrives later is dropped.
    struct Gate {
        std::mutex mutex;
        bool open = true;
    };

    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
    std::shared_ptr<HttpSession> m_session;
};
