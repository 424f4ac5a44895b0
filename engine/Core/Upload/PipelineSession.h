#pragma once
// The transcription client's HTTP session of one dictation pipeline: opened
// with a warm-up HEAD to the proxy while the user speaks, renewed when the
// warm-up failed, when its connection has grown stale, or after a failed
// attempt, and closed with the pipeline.

#include "Core/Upload/NetworkMetricsDelegate.h"
#include "Core/Upload/TranscriptionTiming.h"
#include "platform/HttpSession.h"

#include <QString>

#include <memory>

class PipelineSession {
public:
    PipelineSession(TranscriptionTiming timing, QString caFile, std::shared_ptr<NetworkMetricsDelegate> metrics);
    ~PipelineSession();
    PipelineSession(const PipelineSession&) = delete;
    PipelineSession& operator=(const PipelineSession&) = delete;

    // A fresh session and, when `baseURL` names a host, a warm-up to its origin.
    void begin(const QString& baseURL);
    // Stops the warm-up, forgets its time, cancels requests in flight.
    void end();
    // Before a request: waits for the warm-up, replaces a failed or stale
    // session, opens one when there is none.
    void ensureReady();
    // After a failed attempt: the next one goes over a new connection.
    void reset();
    // The session requests go through; none once the pipeline was closed.
    std::shared_ptr<HttpSession> current() const;

    struct State;

private:
    std::shared_ptr<HttpSession> makeSession() const;
    void replace(const char* logLine);

    TranscriptionTiming m_timing;
    QString m_caFile;
    std::shared_ptr<NetworkMetricsDelegate> m_metrics;
    std::shared_ptr<State> m_state;
};
