#pragma once
// The HTTPS client of the transcription proxy: the upload of a finished
// recording (transcribe) and the formatting call (format), with the settings
// they are sent with. Both go through the request engine (warm session of the
// pipeline, stall watchdog, one retry, timings); the bodies and replies follow
// TranscriptionWire.
//
// transcribe() and format() block the calling thread until the request ends;
// call them from the pipeline's worker thread, never from the main thread.

#include "Core/Upload/NetworkMetricsDelegate.h"
#include "Core/Upload/NetworkTimingBreakdown.h"
#include "Core/Upload/PipelineSession.h"
#include "Core/Upload/ProxyTimingBreakdown.h"
#include "Core/Upload/TranscriptionRequestEngine.h"
#include "Core/Upload/TranscriptionTiming.h"
#include "Core/Upload/TranscriptionWire.h"
#include "Helpers/FieldContext/InputFieldContext.h"
#include "platform/NetworkError.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <variant>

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

    using Timing = TranscriptionTiming;
    // Replies longer than this fail as a bad server response.
    static constexpr qint64 kTranscribeReplyLimit = TranscriptionWire::kTranscribeReplyLimit;
    static constexpr const char* kDefaultModel = "whisper-large-v3-turbo";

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

private:
    // The call's failure: its transport error, or the text of a reply that is not a 200.
    static std::optional<Failure> failureOf(const TranscriptionRequestEngine::Reply& reply);
    // A refusal of `key` (401) or a reply that took it, for the engine's status.
    static void noteKeyVerdict(const QString& key, const TranscriptionRequestEngine::Reply& reply);

    Timing m_timing;
    std::shared_ptr<NetworkMetricsDelegate> m_metricsDelegate;
    PipelineSession m_sessions;
    TranscriptionRequestEngine m_requests;

    mutable std::mutex m_mutex;
    QString m_apiKey;
    QString m_apiBaseURL;
    QString m_model = QString::fromLatin1(kDefaultModel);
    QString m_language = QStringLiteral("en");
    QString m_formattingApiBaseURL;
    std::optional<QString> m_deviceId;
};
