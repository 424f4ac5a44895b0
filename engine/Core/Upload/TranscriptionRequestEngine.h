#pragma once
// The request engine under the transcription client's two calls: each goes
// through the pipeline's session with a stall watchdog on the upload, a
// stalled or timed-out first attempt is retried once on a fresh session, and
// each call leaves its timing line and the proxy's timing headers.
//
// send() blocks the calling thread until the request ends.

#include "Core/Upload/NetworkMetricsDelegate.h"
#include "Core/Upload/PipelineSession.h"
#include "Core/Upload/ProxyTimingBreakdown.h"
#include "Core/Upload/TranscriptionTiming.h"
#include "platform/HttpSession.h"
#include "platform/NetworkError.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

class UploadWatchdog;
class WatchdogPoller;

class TranscriptionRequestEngine {
public:
    using Reply = std::variant<HttpResponse, NetworkError>;
    struct Call {
        QString url;
        QString key;
        std::optional<QString> deviceId;
        QByteArray contentType;
        double timeout;
        QString label;
        qint64 maxReplyBytes;
    };

    TranscriptionRequestEngine(PipelineSession& sessions, std::shared_ptr<NetworkMetricsDelegate> metrics,
                               TranscriptionTiming timing);
    ~TranscriptionRequestEngine();
    TranscriptionRequestEngine(const TranscriptionRequestEngine&) = delete;
    TranscriptionRequestEngine& operator=(const TranscriptionRequestEngine&) = delete;

    // One POST; every HTTP reply comes back whatever its status, a transport
    // failure as its NetworkError. `startUs` is when the caller began preparing it.
    Reply send(const Call& call, const QByteArray& body, std::int64_t startUs);

    std::optional<ProxyTimingBreakdown> lastProxyTiming() const;

private:
    Reply performRequest(const HttpRequest& request, const QByteArray& body, const QString& label);
    Reply uploadWithWatchdog(const HttpRequest& request, const QByteArray& body, UploadWatchdog& watchdog);
    bool isRetryableError(const NetworkError& error, bool watchdogCancelled) const;
    void logProxyTiming(const HttpResponse& response, const QString& label);

    PipelineSession& m_sessions;
    std::shared_ptr<NetworkMetricsDelegate> m_metrics;
    TranscriptionTiming m_timing;
    std::shared_ptr<WatchdogPoller> m_poller;
    mutable std::mutex m_mutex;
    std::optional<ProxyTimingBreakdown> m_lastProxyTiming;
};
