#pragma once
// One dictation after its recording stopped: a cancellable unit of work on a
// thread of its own that transcribes the saved recording (the stream's
// commit with the upload as fall-back, the upload alone, or the
// on-device model), filters and formats the text, records the metric, and
// hands a DictationOutcome to its receiver on the main thread: the text to
// deliver, no speech, the failure, or the launcher's test result. It takes
// everything it uses at construction.
//
// The routes (CloudRoute, OnDeviceRoute, LauncherTestRoute) and the failure
// handling (RouteFailure) run on its thread and take every step through the
// RouteSteps it implements: they wait only in await(), and reach the main
// thread only through end(), handOver() and showStatus(). So every wait
// observes cancel(), and every main-thread step runs only while this is still
// the receiver's current dictation: a cancelled one never pastes, writes an
// entry or resets the state of a newer recording.

#include "Core/Recording/RecordingError.h"
#include "Core/Route/RouteSteps.h"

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

class DictationPipeline : public RouteSteps, public std::enable_shared_from_this<DictationPipeline> {
public:
    // Who takes the outcomes: called on the main thread only, and only while `alive` lasts.
    struct Receiver {
        std::weak_ptr<const void> alive;
        // Whether this is still the current dictation (a cancelled or replaced one is not).
        std::function<bool(const DictationPipeline&)> isCurrent;
        std::function<void(const DictationPipeline&, const DictationOutcome&)> apply;
    };

    // Everything the pipeline uses; the pointers are required and stay valid until join().
    struct Parts {
        // The recording's stream and upload client, lent while it is the newest (any thread).
        StreamHandOff* handOff = nullptr;
        LocalTranscriptionService* onDevice = nullptr; // main thread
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

    DictationPipeline(Dictation dictation, Parts inputs);
    ~DictationPipeline() override;
    DictationPipeline(const DictationPipeline&) = delete;
    DictationPipeline& operator=(const DictationPipeline&) = delete;

    const Dictation& dictation() const override { return m_dictation; }

    // Starts the work on its thread.
    void start();
    // Main thread. Every wait ends at once; no main-thread step runs any more.
    void cancel();
    bool isCancelled() const override { return m_cancelled->load(); }
    // A completion (delivery, no speech, failure) has run on the main thread.
    bool isCompleted() const { return m_completed.load(); }
    // Main thread, by the completion that ends the dictation.
    void markCompleted() { m_completed = true; }
    bool isFinished() const { return m_finished.load(); }
    // Waits for the thread to end (after cancel() it ends promptly).
    void join() const;

    // The steps a route takes (RouteSteps), on the dictation's thread.
    const Settings& settings() const override { return m_inputs.settings; }
    StreamHandOff& handOff() const override { return *m_inputs.handOff; }
    const ModelDownloadStatus& modelDownload() const override { return *m_inputs.modelDownload; }
    std::optional<OnDeviceTranscriptionOutcome> onDeviceOutcome(const QString& audioPath) override;
    OnDeviceAttempt onDeviceAttempt() const override { return m_onDeviceAttempt; }
    bool handOver(DictationOutcome outcome) override;
    Ending end(DictationOutcome outcome) override;
    void showStatus(const QString& text, double seconds) override;
    TranscriptionMetric metricFor(const QString& mode, const QString& model, const Timings& timings = {}) const override;
    void recordSuccess(TranscriptionMetric metric, const QString& text, bool streamUsed,
                       const std::optional<QString>& fallbackReason) override;
    void recordFailure(TranscriptionMetric metric) override;
    bool keepStreamIfOpen() const override;
    void endStream() const override;

protected:
    std::function<void()> waker() override;
    bool waitUntil(const std::function<bool()>& ready) override;

private:
    void run();
    void cancellationExit();
    void releaseRecording();
    void failureExit(const TranscriptionClientError& error);
    bool runOnMain(const std::function<void(DictationPipeline&)>& step, bool onlyWhileCurrent);
    void endUploadPipeline() const;

    Dictation m_dictation;
    Parts m_inputs;
    // Shared with the on-device run, which asks it from its own thread.
    const std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> m_completed{false};
    std::atomic<bool> m_finished{false};
    OnDeviceAttempt m_onDeviceAttempt = OnDeviceAttempt::notAsked; // this thread's: the on-device model's last answer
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
