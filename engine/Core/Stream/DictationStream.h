#pragma once
// The stream to the proxy as the dictation controller drives it;
// completions may run on any thread.

#include "Core/Stream/RealtimeTranscriptionService.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <optional>

class DictationStream {
public:
    virtual ~DictationStream() = default;
    virtual void connect(const QString& proxyUrl, const QString& authToken, const QString& deviceId,
                         const QString& language, const QMap<QString, QString>& context,
                         RealtimeTranscriptionService::ConnectCompletion completion) = 0;
    virtual void sendAudio(const QByteArray& chunk) = 0;
    virtual void commitAndWaitForResult(std::optional<double> timeoutSeconds,
                                        RealtimeTranscriptionService::ResultCompletion completion) = 0;
    virtual void disconnect() = 0;
    // Each transcript the proxy commits while the user speaks; kept across disconnect().
    virtual void setOnCommittedTranscript(RealtimeTranscriptionService::TranscriptCallback) {}
};
