#include "Helpers/Telemetry/NetworkMetricsUploadTransport.h"

#include "platform/HttpSession.h"

NetworkMetricsUploadTransport::NetworkMetricsUploadTransport()
{
    HttpSession::Configuration configuration;
    configuration.label = QStringLiteral("metrics");
    m_session = HttpSession::create(std::move(configuration));
}

NetworkMetricsUploadTransport::~NetworkMetricsUploadTransport()
{
    {
        // Waits for a reply being handled right now.
        std::lock_guard lock(m_gate->mutex);
        m_gate->open = false;
    }
    m_session->invalidateAndCancel();
}

void NetworkMetricsUploadTransport::post(const QUrl& url, const Headers& headers, const QByteArray& body,
                                         std::chrono::milliseconds timeout, Completion done)
{
    HttpRequest request;
    request.url = url.toString(QUrl::FullyEncoded);
    request.method = "POST";
    request.timeoutSeconds = std::chrono::duration<double>(timeout).count();
    request.maxReplyBytes = kMaxReplyBytes; // only the status is read
    for (const auto& [name, value] : headers)
        request.setHeader(name, value);
    m_session->start(request, body, [gate = m_gate, done = std::move(done)](const HttpResult& result) {
        std::lock_guard lock(gate->mutex);
        if (!gate->open)
            return;
        Reply reply;
        if (const auto* response = std::get_if<HttpResponse>(&result))
            reply.statusCode = response->statusCode;
        else
            reply.error = std::get<NetworkError>(result);
        done(reply);
    });
}
