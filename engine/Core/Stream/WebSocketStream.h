/*
 * Adapts RealtimeTranscriptionService to the DictationStream interface. Each override passes its
 * arguments unchanged to the one client this class owns, so dictation code written against
 * DictationStream can use the live WebSocket connection. Completions and callbacks are moved
 * through, so they run wherever the client runs them.
 */
#pragma once
// The dictation's stream over the WebSocket: the real RealtimeTranscriptionService behind
// the DictationStream seam.

#include "Core/Stream/DictationStream.h"
#include "Core/Stream/RealtimeTranscriptionService.h"

class WebSocketStream : public DictationStream {
public:
    // The scheduler goes straight to the client; this class keeps no state of its own.
    explicit WebSocketStream(Scheduler& scheduler) : m_client(scheduler) {}
    void connect(const QString& proxyUrl, const QString& authToken, const QString& deviceId, const QString& language,
                 const QMap<QString, QString>& context,
                 RealtimeTranscriptionService::ConnectCompletion completion) override
    {
        m_client.connect(proxyUrl, authToken, deviceId, language, context, std::move(completion));
    }
    void sendAudio(const QByteArray& chunk) override { m_client.sendAudio(chunk); }
    void commitAndWaitForResult(std::optional<double> timeoutSeconds,
                                RealtimeTranscriptionService::ResultCompletion completion) override
    {
        m_client.commitAndWaitForResult(timeoutSeconds, std::move(completion));
    }
    void disconnect() override { m_client.disconnect(); }
    void setOnCommittedTranscript(RealtimeTranscriptionService::TranscriptCallback callback) override
    {
        m_client.setOnCommittedTranscript(std::move(callback));
    }

private:
    RealtimeTranscriptionService m_client;
};
