#pragma once
// One dictation after its recording stopped: a cancellable unit of work on a
// thread of its own that transcribes the saved recording (the live stream's
// commit with the batch upload as fall-back, the batch upload alone, or the
// on-device model), filters and formats the text, records the metric, and
// hands a DictationOutcome to its receiver on the main thread: the text to
// deliver, no speech, the failure, or the launcher's test result. It takes
// everything it uses at construction.
//
// The routes (ProxyRoute, OnDeviceRoute, LauncherTestRoute) and the failure
// handling (RouteFailure) run on its thread and take every step through it:
// they wait only in await(), and reach the main thread only through end(),
// handOver() and showStatus(). So every wait observes cancel(), and every
// main-thread step runs only while this is still the receiver's current
// dictation: a cancelled one never pastes, writes an entry or resets the
// state of a newer recording.

#include "Core/Route/DictationOutcome.h"
#include "Core/OnDevice/LocalTranscriptionError.h"
#include "Core/Upload/NetworkTimingBreakdown.h"
#include "Core/Upload/ProxyTimingBreakdown.h"
#include "Core/Recording/RecordingError.h"
#include "Core/Common/TranscriptionRules.h"
#include "Helpers/TranscriptionMetric.h"
#include "platform/WindowSystem.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class LocalTranscriptionService;
class MetricsStore;
class ModelDownloadStatus;
class Scheduler;
class StreamHandOff;

class DictationPipeline : public std::enable_shared_from_this<DictationPipeline> {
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

    // Who takes the outcomes: called on the main thread only, and only while `alive` lasts.
    struct Receiver {
        std::weak_ptr<const void> alive;
        // Whether this is still the current dictation (a cancelled or replaced one is not).
        std::function<bool(const DictationPipeline&)> isCurrent;
        std::function<void(const DictationPipeline&, const DictationOutcome&)> apply;
    };

    // Everything the pipeline uses; the pointers are required and stay valid until join().
    struct Parts {
        // The recording's stream and batch client, lent while it is the newest (any thread).
        StreamHandOff* handOff = nullptr;
        LocalTranscriptionService* local = nullptr; // main thread
        MetricsStore* metrics = nullptr;
        // The metric's time stamp (any thread).
        const Scheduler* clock = nullptr;
        // Where the on-device model's download stands (any thread).
        const ModelDownloadStatus* modelDownload = nullptr;
        // The feedback while it runs: a short status on the pill (main thread).
        std::function<void(const QString& text, double seconds)> showStatus;
        Settings settings;
        Receiver receiver;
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

    DictationPipeline(Dictation dictation, Parts inputs);
    ~DictationPipeline();
    DictationPipeline(const DictationPipeline&) = delete;
    DictationPipeline& operator=(const DictationPipeline&) = delete;

    const Dictation& dictation() const { return m_dictation; }

    // Starts the work on its thread.
    void start();
    // Main thread. Every wait ends at once; no main-thread step runs any more.
    void cancel();
    bool isCancelled() const { return m_cancelled->load(); }
    // A completion (delivery, no speech, failure) has run on the main thread.
    bool isCompleted() const { return m_completed.load(); }
    // Main thread, by the completion that ends the dictation.
    void markCompleted() { m_completed = true; }
    bool isFinished() const { return m_finished.load(); }
    // Waits for the thread to end (after cancel() it ends promptly).
    void join() const;

    // The steps a route takes, on the dictation's thread.
    const Settings& settings() const { return m_inputs.settings; }
    StreamHandOff& handOff() const { return *m_inputs.handOff; }
    const ModelDownloadStatus& modelDownload() const { return *m_inputs.modelDownload; }
    // Starts an asynchronous call and waits for its answer; none once cancelled.
    template<typename T>
    std::optional<T> await(const std::function<void(std::function<void(T)>)>& call);
    // The on-device model's answer for the WAV at `audioPath`; none once cancelled.
    std::optional<LocalTranscriptionOutcome> localOutcome(const QString& audioPath);
    // Whether the on-device model was asked during this dictation.
    bool localTried() const { return m_localTried; }
    // Hands `outcome` to the receiver on the main thread and waits for it; false
    // when the dictation stopped being the current one first (then it is never
    // applied). A late test result is applied unless the dictation was cancelled.
    bool handOver(DictationOutcome outcome);
    // Hands over the outcome; done when it was applied, cancelled when not.
    Ending end(DictationOutcome outcome);
    // The short status on the pill, while this is the current dictation.
    void showStatus(const QString& text, double seconds);
    // This dictation's metric by route and model, with the request's timings where there are any.
    TranscriptionMetric metricFor(const QString& mode, const QString& model, const Timings& timings = {}) const;
    // A transcription that worked: its metric stored, its words counted, the success event sent.
    void recordSuccess(TranscriptionMetric metric, const QString& text, bool realtimeUsed);
    // Stores a failed transcription's metric.
    void recordFailure(TranscriptionMetric metric);
    // The clients belong to the newest recording: these do nothing once a newer one began.
    // True when this dictation's stream is live; otherwise the stream is
    // ended here, so a connection that completes later is closed at once.
    bool keepStreamIfLive() const;
    void endStream() const;

private:
    void run();
    void cancellationExit();
    void failureExit(const TranscriptionClientError& error);
    bool runOnMain(const std::function<void(DictationPipeline&)>& step, bool onlyWhileCurrent);
    void endBatchPipeline() const;

    Dictation m_dictation;
    Parts m_inputs;
    // Shared with the on-device run, which asks it from its own thread.
    const std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> m_completed{false};
    std::atomic<bool> m_finished{false};
    bool m_localTried = false; // this thread's: the on-device model was asked
    std::mutex m_waitMutex;
    std::condition_variable m_wake;
    // The run on a dictation thread: which one, and whether it is over (its hold on this pipeline let go).
    struct Run {
        std::mutex mutex;
        std::condition_variable over;
        bool started = false;
        bool released = false;
        std::thread::id thread;
    };
    std::shared_ptr<Run> m_run = std::make_shared<Run>();
};

template<typename T>
std::optional<T> DictationPipeline::await(const std::function<void(std::function<void(T)>)>& call)
{
    struct Answer {
        std::mutex mutex;
        std::optional<T> value;
    };
    auto answer = std::make_shared<Answer>();
    // The answer may come after this dictation stopped waiting: it then lands in nobody's hands.
    std::weak_ptr<DictationPipeline> self = weak_from_this();
    call([answer, self](T value) {
        {
            std::lock_guard lock(answer->mutex);
            answer->value = std::move(value);
        }
        if (const auto pipeline = self.lock()) {
            std::lock_guard lock(pipeline->m_waitMutex);
            pipeline->m_wake.notify_all();
        }
    });
    std::unique_lock lock(m_waitMutex);
    for (;;) {
        {
            std::lock_guard valueLock(answer->mutex);
            if (answer->value)
                return std::move(answer->value);
        }
        if (isCancelled())
            return std::nullopt;
        m_wake.wait(lock);
    }
}
