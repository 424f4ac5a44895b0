#pragma once
// What a route may ask of the dictation it runs for, on the dictation's
// thread: the dictation and its settings, the recording's stream and batch
// client, a wait that ends when the dictation is cancelled, the hand-over of
// its outcome to the main thread, the pill's status and the metric.
// DictationPipeline implements it; a route sees nothing else of the pipeline,
// so the routes sit below it and include nothing of it.
#include "Core/Common/TranscriptionRules.h"
#include "Core/OnDevice/OnDeviceError.h"
#include "Core/Recording/RecordingError.h"
#include "Core/Route/DictationOutcome.h"
#include "Core/Upload/NetworkTimingBreakdown.h"
#include "Core/Upload/ProxyTimingBreakdown.h"
#include "Helpers/TranscriptionMetric.h"
#include "platform/WindowSystem.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class ModelDownloadStatus;
class StreamHandOff;

class RouteSteps {
public:
    // What travels with the dictation, fixed at the hand-over.
    struct Dictation {
        quint64 generation = 0; // the recording's tag: the clients belong to it only while it is the newest
        QByteArray wav;
        QString entryId;
        std::optional<QString> savedFilename;
        std::optional<double> durationSeconds;
        qint64 audioSizeBytes = 0;
        float peakLevel = 0;
        std::optional<FrontmostApplication> target;
        // The launcher's test dictation: its own short route, results to the launcher only.
        bool test = false;
        quint64 testArming = 0; // the controller's arming count when the test stopped
    };

    // The settings a dictation reads, fixed when it is handed over.
    struct Settings {
        TranscriptionRules::ResolvedTranscriptionMode route = TranscriptionRules::ResolvedTranscriptionMode::cloud;
        QString model;
        bool formatting = false;
        bool localFallback = false;
    };

    // How a route ended: done (a completion ran), cancelled, or failed with the client's error.
    struct Ending {
        enum class Kind { done, cancelled, failed } kind = Kind::done;
        TranscriptionClientError error;
        static Ending done() { return {}; }
        static Ending cancelled() { return {Kind::cancelled, {}}; }
        static Ending failed(const TranscriptionClientError& e) { return {e.cancelled ? Kind::cancelled : Kind::failed, e}; }
    };

    // A request's timings, for the metric.
    struct Timings {
        std::optional<NetworkTimingBreakdown> network;
        std::optional<ProxyTimingBreakdown> proxy;
    };

    // The on-device model as metrics and analytics name it.
    static QString localModelName() { return QStringLiteral("openai_whisper-small"); }

    virtual ~RouteSteps() = default;

    virtual const Dictation& dictation() const = 0;
    virtual const Settings& settings() const = 0;
    virtual bool isCancelled() const = 0;
    virtual StreamHandOff& handOff() const = 0;
    virtual const ModelDownloadStatus& modelDownload() const = 0;

    // Starts an asynchronous call and waits for its answer; none once cancelled.
    template<typename T>
    std::optional<T> await(const std::function<void(std::function<void(T)>)>& call);
    // The on-device model's answer for the WAV at `audioPath`; none once cancelled.
    virtual std::optional<OnDeviceOutcome> localOutcome(const QString& audioPath) = 0;
    // Whether the on-device model was asked during this dictation, and how it answered.
    enum class LocalAttempt { notAsked, answered, stillLoading, failed };
    virtual LocalAttempt localAttempt() const = 0;

    // Hands `outcome` to the receiver on the main thread and waits for it; false
    // when the dictation stopped being the current one first (then it is never
    // applied). A late test result is applied unless the dictation was cancelled.
    virtual bool handOver(DictationOutcome outcome) = 0;
    // Hands over the outcome; done when it was applied, cancelled when not.
    virtual Ending end(DictationOutcome outcome) = 0;
    // The short status on the pill, while this is the current dictation.
    virtual void showStatus(const QString& text, double seconds) = 0;

    // This dictation's metric by route and model, with the request's timings where there are any.
    virtual TranscriptionMetric metricFor(const QString& mode, const QString& model, const Timings& timings = {}) const = 0;
    // A transcription that worked: its metric stored, its words counted, the success event sent.
    // `fallbackReason`: the cloud's failure when the on-device model stepped in.
    virtual void recordSuccess(TranscriptionMetric metric, const QString& text, bool realtimeUsed,
                               const std::optional<QString>& fallbackReason) = 0;
    // Stores a failed transcription's metric.
    virtual void recordFailure(TranscriptionMetric metric) = 0;

    // The clients belong to the newest recording: these do nothing once a newer one began.
    // True when this dictation's stream is live; otherwise the stream is
    // ended here, so a connection that completes later is closed at once.
    virtual bool keepStreamIfLive() const = 0;
    virtual void endStream() const = 0;

protected:
    // await's two halves. A wake-up for the waiting thread, safe to call from
    // any thread at any time, also after the dictation is gone.
    virtual std::function<void()> waker() = 0;
    // Waits until `ready` holds (true) or the dictation is cancelled first
    // (false); `ready` is asked under the lock the waker takes.
    virtual bool waitUntil(const std::function<bool()>& ready) = 0;
};

template<typename T>
std::optional<T> RouteSteps::await(const std::function<void(std::function<void(T)>)>& call)
{
    struct Answer {
        std::mutex mutex;
        std::optional<T> value;
    };
    auto answer = std::make_shared<Answer>();
    // The answer may come after this dictation stopped waiting: it then lands in nobody's hands.
    call([answer, wake = waker()](T value) {
        {
            std::lock_guard lock(answer->mutex);
            answer->value = std::move(value);
        }
        wake();
    });
    if (!waitUntil([&answer] {
            std::lock_guard lock(answer->mutex);
            return answer->value.has_value();
        }))
        return std::nullopt;
    std::lock_guard lock(answer->mutex);
    return std::move(answer->value);
}
