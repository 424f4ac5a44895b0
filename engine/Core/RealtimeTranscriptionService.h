#pragma once
// Streams one dictation's audio to the transcription proxy over a WebSocket
// and, on stop, asks for the final transcript of everything it received.
//
// The socket and every field live on one private thread, the client's serial
// context; the public calls are queued onto it in call order, so audio chunks
// keep their order. Completions and the transcript callbacks run on that
// thread: callers that touch the interface hop to the main thread themselves.
// Do not destroy the client from one of its own completions or callbacks.

#include "Core/ScribeResult.h"
#include "platform/NetworkError.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class RealtimeTranscriptionService {
public:
    // The opening handshake and the proxy's first reply must arrive within this.
    static constexpr std::chrono::seconds kOpeningTimeout{60};
    static constexpr double kDefaultCommitTimeoutSeconds = 8.0;
    // A closed socket waits this long for the proxy's close reply before it is dropped.
    static constexpr std::chrono::milliseconds kCloseGrace{2000};

    class RealtimeError {
    public:
        enum class Case { invalidState, connectionFailed, serverError, commitTimeout, sessionNotStarted };

        static RealtimeError invalidState(const QString& detail) { return {Case::invalidState, detail}; }
        static RealtimeError connectionFailed(const QString& detail) { return {Case::connectionFailed, detail}; }
        static RealtimeError serverError(const QString& message) { return {Case::serverError, message}; }
        static RealtimeError commitTimeout() { return {Case::commitTimeout, {}}; }
        static RealtimeError sessionNotStarted() { return {Case::sessionNotStarted, {}}; }

        Case kind() const { return m_case; }
        const QString& detail() const { return m_detail; }
        QString errorDescription() const;
        bool operator==(const RealtimeError&) const = default;

    private:
        RealtimeError(Case c, QString detail) : m_case(c), m_detail(std::move(detail)) {}
        Case m_case;
        QString m_detail;
    };

    // The client's own errors, or the platform's network errors passed on unchanged.
    using Error = std::variant<RealtimeError, NetworkError>;
    static QString errorDescription(const Error& error);

    class State {
    public:
        enum class Kind { completed, failed, idle, connecting, streaming, committed };

        State() = default;
        static State idle() { return State(Kind::idle); }
        static State connecting() { return State(Kind::connecting); }
        static State streaming() { return State(Kind::streaming); }
        static State committed() { return State(Kind::committed); }
        static State completed(ScribeResult result);
        static State failed(Error error);

        Kind kind() const { return m_kind; }
        const std::optional<ScribeResult>& result() const { return m_result; }
        const std::optional<Error>& error() const { return m_error; }
        // The bare case name: "completed", "failed", "idle", ...
        QString name() const;

    private:
        explicit State(Kind kind) : m_kind(kind) {}
        Kind m_kind = Kind::idle;
        std::optional<ScribeResult> m_result;
        std::optional<Error> m_error;
    };

    using ConnectCompletion = std::function<void(std::optional<Error>)>;
    using ResultCompletion = std::function<void(std::variant<ScribeResult, Error>)>;
    using TranscriptCallback = std::function<void(const QString&)>;

    RealtimeTranscriptionService();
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
