/*
 * Each Stream call is forwarded unchanged to one owned RealtimeTranscriptionService, with
 * completions and callbacks moved through. The wrapper keeps no state of its own, so the order of
 * connecting, sending audio, committing and disconnecting is whatever the service itself requires.
 */
#pragma once
// The controller's live stream: the real RealtimeTranscriptionService behind
// the controller's Stream seam.

#include "Core/RealtimeTranscriptionService.h"
#include "Core/RecordingController.h"

class LiveStream : public RecordingController::Stream {
public:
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
    // Held by value, so each LiveStream has its own service, and that service is destroyed along
    // with it.
    RealtimeTranscriptionService m_client;
};
