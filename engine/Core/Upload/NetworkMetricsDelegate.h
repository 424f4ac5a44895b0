#pragma once
// The delegate of the transcription client's sessions: feeds the current
// upload's watchdog on upload progress and turns each finished request's
// timing moments into a NetworkTimingBreakdown and a log line.

#include "Core/Upload/NetworkTimingBreakdown.h"
#include "platform/HttpSession.h"

#include <QString>
#include <memory>
#include <mutex>
#include <optional>

class UploadWatchdog;

class NetworkMetricsDelegate : public HttpSessionDelegate {
public:
    QString pendingLabel() const;
    void setPendingLabel(const QString& label);
    int lastTotalMs() const;
    std::optional<NetworkTimingBreakdown> lastBreakdown() const;
    std::shared_ptr<UploadWatchdog> currentWatchdog() const;
    void setCurrentWatchdog(std::shared_ptr<UploadWatchdog> watchdog);

    void didSendBodyData(HttpTask& task, std::int64_t sent, std::int64_t expected) override;
    void didFinishCollecting(HttpTask& task, const HttpTransferMetrics& metrics) override;

    static NetworkTimingBreakdown breakdown(const HttpTransferMetrics& metrics);

private:
    mutable std::mutex m_mutex;
    QString m_pendingLabel;
    int m_lastTotalMs = 0;
    std::optional<NetworkTimingBreakdown> m_lastBreakdown;
    std::shared_ptr<UploadWatchdog> m_currentWatchdog;
};
