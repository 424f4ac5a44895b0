#pragma once
// Streams one dictation's audio to the transcription proxy over a WebSocket
// and, on stop, asks for the final transcript of everything it received.
//
// The socket and every field live on one private thread, the client's serial
// context; the public calls are queued onto it in call order, so audio chunks
// keep their order. Completions and the transcript callbacks run on that
// thread: callers that touch the interface hop to the main thread themselves.
// Do not destroy the client from one of its own completions or callbacks.

#include "Core/Stream/ScribeResult.h"
#include "Core/Stream/StreamState.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class Scheduler;

class RealtimeTranscriptionService {
public:
    // The opening handshake and the proxy's first reply must arrive within this.
    static constexpr std::chrono::seconds kOpeningTimeout{60};
    static constexpr double kDefaultCommitTimeoutSeconds = 8.0;
    // A closed socket waits this long for the proxy's close reply before it is dropped.
    static constexpr std::chrono::milliseconds kCloseGrace{2000};

    using RealtimeError = StreamError;
    // The client's own errors, or the platform's network errors passed on unchanged.
    using Error = StreamFailure;
    static QString errorDescription(const Error& error) { return describeStreamFailure(error); }
    using State = StreamState;

    using ConnectCompletion = std::function<void(std::optional<Error>)>;
    using ResultCompletion = std::function<void(std::variant<ScribeResult, Error>)>;
    using TranscriptCallback = std::function<void(const QString&)>;

    // Every time-out runs on `scheduler`, which must outlive the client.
    explicit RealtimeTranscriptionService(Scheduler& scheduler);
    ~RealtimeTranscriptionService();
    RealtimeTranscriptionService(const RealtimeTranscriptionService&) = delete;
    RealtimeTranscriptionService& operator=(const RealtimeTranscriptionService&) = delete;

    State state() const;
    QString lastPartialText() const;
    double defaultCommitTimeout() const { return kDefaultCommitTimeoutSeconds; }

    // Cleared by disconnect().
    void setOnPartialTranscript(TranscriptCallback callback);
    bool hasOnPartialTranscript() const;
    // Kept across disconnect().
    void setOnCommittedTranscript(TranscriptCallback callback);
    bool hasOnCommittedTranscript() const;

    // Opens the stream and completes once the proxy answered "ready" (no
    // error) or with the failure. Allowed from idle only.
    void connect(const QString& proxyUrl, const QString& authToken, const QString& deviceId,
                 const QString& language, const QMap<QString, QString>& context, ConnectCompletion completion);
    // Hands one chunk to the socket without waiting; dropped unless streaming.
    void sendAudio(const QByteArray& chunk);
    // Asks for the final transcript; without a time-out waits kDefaultCommitTimeoutSeconds.
    void commitAndWaitForResult(std::optional<double> timeoutSeconds, ResultCompletion completion);
    // Ends whatever is under way and returns to idle.
    void disconnect();

private:
    class Impl;
    std::shared_ptr<Impl> d;
};
