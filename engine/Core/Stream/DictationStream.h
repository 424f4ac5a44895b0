#pragma once
// The stream to the proxy as the dictation controller drives it;
// completions may run on any thread.

#include "Core/Stream/StreamTranscriptionService.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <optional>

class DictationStream {
public:
    virtual ~DictationStream() = default;
    virtual void connect(const QString& proxyUrl, const QString& authToken, const QString& deviceId,
                         const QString& language, const QMap<QString, QString>& context,
                         StreamTranscriptionService::ConnectCompletion completion) = 0;
    virtual void sendAudio(const QByteArray& chunk) = 0;
    virtual void commitAndWaitForResult(std::optional<double> timeoutSeconds,
                                        StreamTranscriptionService::ResultCompletion completion) = 0;
    virtual void disconnect() = 0;
    // Each transcript the proxy commits while the user speaks; kept across disconnect().
    virtual void setOnCommittedTranscript(StreamTranscriptionService::TranscriptCallback) {}
};
