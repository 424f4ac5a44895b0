#pragma once
// The HTTPS client of the transcription proxy: the batch upload of a finished
// recording (transcribe), the formatting call (format), and the request engine
// both go through: one session per dictation pipeline, a warm-up HEAD while the
// user speaks, renewal of failed or stale sessions, a stall watchdog on the
// upload, one retry of a stalled or timed-out request, and the network and
// proxy timings of the newest request.
//
// transcribe() and format() block the calling thread until the request ends;
// call them from the pipeline's worker thread, never from the main thread.

#include "Core/NetworkMetricsDelegate.h"
#include "Core/NetworkTimingBreakdown.h"
#include "Core/ProxyTimingBreakdown.h"
#include "Helpers/InputFieldContext.h"
#include "platform/HttpSession.h"
#include "platform/NetworkError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

class UploadWatchdog;

class TranscriptionService {
public:
    // The service's own failures; network failures come through unchanged as NetworkError.
    struct TranscriptionError {
        enum class Case { transcriptionFailed, notConfigured, invalidAudioData };
        Case kind = Case::transcriptionFailed;
        QString message; // transcriptionFailed only

        QString errorDescription() const;
        static TranscriptionError failed(const QString& message) { return {Case::transcriptionFailed, message}; }
        bool operator==(const TranscriptionError&) const = default;
    };
    using Failure = std::variant<TranscriptionError, NetworkError>;
    static QString errorDescription(const Failure& failure);

    struct TextResult {
        QString text;
        std::optional<Failure> failure;

        bool ok() const { return !failure.has_value(); }
        QString errorDescription() const { return failure ? TranscriptionService::errorDescription(*failure) : QString(); }
    };

    // Every delay and limit of a request, shortened by tests.
    struct Timing {
        double transcribeTimeout = 4.0;      // seconds, when the caller gives none
        double formatTimeout = 3.0;
        double warmUpTimeout = 3.0;
        std::int64_t staleAfterMs = 15'000;  // a warm connection older than this is not trusted
        double smallBodyStall = 5.0;         // up to kSmallBodyLimit bytes
        double mediumBodyStall = 2.0;        // up to kMediumBodyLimit bytes
        double largeBodyStall = 8.0;
        double retryStall = 8.0;             // every second attempt
        std::chrono::milliseconds watchdogPoll{1000};
        std::function<std::int64_t()> clockMs; // monotonic; steady clock when empty
    };
    static constexpr std::int64_t kSmallBodyLimit = 50'000;
    static constexpr std::int64_t kMediumBodyLimit = 1'000'000;
    // JSON replies held in memory; a longer one fails as a bad server response.
    static constexpr qint64 kTranscribeReplyLimit = 2 * 1024 * 1024;
    static constexpr qint64 kFormatReplyLimit = 1024 * 1024;
    static constexpr qint64 kWarmUpReplyLimit = 64 * 1024; // HEAD: headers only
    static constexpr const char* kDefaultModel = "whisper-large-v3-turbo";
    static constexpr const char* kPrompt =
        "Hello, I'd like to share some thoughts. This is a properly punctuated sentence. Let me continue with another well-formed thought.";

    TranscriptionService();
    explicit TranscriptionService(Timing timing, QString caFile = {});
    ~TranscriptionService();
    TranscriptionService(const TranscriptionService&) = delete;
    TranscriptionService& operator=(const TranscriptionService&) = delete;

    // The outside OpenAI-compatible service's endpoints (the user's-key route).
    static QString outsideTranscriptionURL();
    static QString outsideChatCompletionsURL();

    QString apiKey() const;
    void setApiKey(const QString& value);
    QString apiBaseURL() const;
    void setApiBaseURL(const QString& value);
    QString model() const;
    void setModel(const QString& value);
    QString language() const;
    void setLanguage(const QString& value);
    // A URL ending in "/chat/completions" gets a chat-completions request (the
    // user's-key route); any other gets the proxy's formatting request.
    QString formattingApiBaseURL() const;
    void setFormattingApiBaseURL(const QString& value);
    std::optional<QString> deviceId() const;
    void setDeviceId(const std::optional<QString>& value);

    std::optional<ProxyTimingBreakdown> lastProxyTiming() const;
    std::optional<NetworkTimingBreakdown> lastNetworkBreakdown() const;
    // Whether requests can be made at all: a credential and an endpoint.
    bool isConfigured() const;

    // Opens a pipeline: a fresh session and, when the endpoint is known, a warm-up.
    void beginPipeline();
    // Closes it: stops the warm-up, forgets its time, cancels requests in flight.
    void endPipeline();

    // Uploads a recording; returns the transcript as the server sent it.
    TextResult transcribe(const QByteArray& audioData, const QString& format,
                          std::optional<double> timeout = std::nullopt);
    // Rewrites a transcript with the field's context; returns the trimmed text.
    TextResult format(const QString& text, const std::optional<InputFieldContext>& context,
                      std::optional<double> timeout = std::nullopt);

    // Helpers with fixed rules, public so their tables can be pinned.
    static QString mimeType(const QString& format);
    static QString extractCleanedText(const QString& content);
    static double stallTimeoutFor(std::int64_t bodyBytes, int attempt, const Timing& timing);
    static ProxyTimingBreakdown parseProxyTiming(const HttpResponse& response, QStringList* parts = nullptr);
    static QByteArray proxyFormattingBody(const QString& text, const std::optional<InputFieldContext>& context);
    static QByteArray chatFormattingBody(const QString& text, const std::optional<InputFieldContext>& context);

    struct State;

private:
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
    // A 200 reply, or the failure (transport error, or the reply's error text).
    using CallResult = std::variant<HttpResponse, Failure>;

    // One call through the request engine, with its timing line and proxy timings.
    CallResult sendCall(const Call& call, const QByteArray& body, std::int64_t startUs);

    std::shared_ptr<HttpSession> makeSession() const;
    void replaceSession(const char* logLine);
    void resetSession();
    void ensureReadySession();
    Reply performRequest(const HttpRequest& request, const QByteArray& body, const QString& label);
    Reply uploadWithWatchdog(const HttpRequest& request, const QByteArray& body, UploadWatchdog& watchdog);
    bool isRetryableError(const NetworkError& error, bool watchdogCancelled) const;
    void logProxyTiming(const HttpResponse& response, const QString& label);
    std::optional<TranscriptionError> replyError(const HttpResponse& response) const;
    std::int64_t nowMs() const;

    Timing m_timing;
    QString m_caFile;
    std::shared_ptr<NetworkMetricsDelegate> m_metricsDelegate;
    std::shared_ptr<State> m_state;
};
