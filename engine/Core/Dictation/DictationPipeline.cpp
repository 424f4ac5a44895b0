/*
 * Runs one dictation's transcription on a worker thread: run() takes the launcher-test, on-device
 * or cloud route, then the cancel or failure exit, then ends the upload pipeline and frees the
 * recording. Routes call back in: waitUntil sleeps on m_wake until a waker() call or cancel()
 * wakes it, and runOnMain blocks the worker while a step runs on the main thread. m_run is shared
 * with the worker so join() can wait for it to drop its handle even as the pipeline goes away.
 */
#include "Core/Dictation/DictationPipeline.h"

#include "Core/Dictation/DictationThreads.h"
#include "Core/OnDevice/OnDeviceCall.h"
#include "Core/Route/CloudRoute.h"
#include "Core/Route/LauncherTestRoute.h"
#include "Core/Route/OnDeviceRoute.h"
#include "Core/Route/RouteFailure.h"
#include "Core/Stream/StreamHandOff.h"
#include "Helpers/Base/DebugLog.h"
#include "platform/FreedMemory.h"
#include "Helpers/History/TemporaryRecordingCopy.h"
#include "Helpers/Telemetry/MetricsStore.h"
#include "Helpers/Telemetry/OrvaneAnalytics.h"
#include "platform/Dispatch.h"
#include "platform/Scheduler.h"

DictationPipeline::DictationPipeline(Dictation dictation, Parts inputs)
    : m_dictation(std::move(dictation))
    , m_inputs(std::move(inputs))
{
}

DictationPipeline::~DictationPipeline() = default;

void DictationPipeline::start()
{
    // The worker keeps its own handle to the run state, which outlives the pipeline.
    std::shared_ptr<Run> state = m_run;
    {
        std::lock_guard lock(state->mutex);
        // Set before the work is handed off, so a join() right after start() waits.
        state->started = true;
    }
    DictationThreads::run([self = shared_from_this(), state]() mutable {
        {
            std::lock_guard lock(state->mutex);
            // Lets join() called on this thread return instead of waiting on itself.
            state->thread = std::this_thread::get_id();
        }
        self->run();
        self->m_finished = true;
        // The last handle may go here, once the work is done.
        self.reset();
        // From here only state is used, as self.reset() may have destroyed the pipeline; released
        // comes last, after the worker holds no handle.
        std::lock_guard lock(state->mutex);
        state->released = true;
        state->over.notify_all();
    });
}

void DictationPipeline::cancel()
{
    *m_cancelled = true;
    // Notifying under the lock means a waiter cannot miss the wake between checking isCancelled()
    // and waiting.
    std::lock_guard lock(m_waitMutex);
    m_wake.notify_all();
}

std::function<void()> DictationPipeline::waker()
{
    // Weak, so a pending callback keeps nothing alive and does nothing once the pipeline is gone.
    std::weak_ptr<DictationPipeline> self = weak_from_this();
    return [self] {
        if (const auto pipeline = self.lock()) {
            std::lock_guard lock(pipeline->m_waitMutex);
            pipeline->m_wake.notify_all();
        }
    };
}

bool DictationPipeline::waitUntil(const std::function<bool()>& ready)
{
    std::unique_lock lock(m_waitMutex);
    for (;;) {
        // A ready result wins over a simultaneous cancel; ready runs with m_waitMutex held, so it
        // must not call a waker on this thread.
        if (ready())
            return true;
        if (isCancelled())
            return false;
        m_wake.wait(lock);
    }
}

void DictationPipeline::join() const
{
    std::unique_lock lock(m_run->mutex);
    // Returns at once if start() never ran, or on the worker, where released is set only after
    // run() returns.
    if (!m_run->started || m_run->thread == std::this_thread::get_id())
        return;
    m_run->over.wait(lock, [this] { return m_run->released; });
}

void DictationPipeline::run()
{
    if (m_dictation.test) {
        if (LauncherTestRoute(*this).run().kind != Ending::Kind::done)
            cancellationExit();
        endUploadPipeline();
        releaseRecording();
        return;
    }
    const bool onDevice = m_inputs.settings.route == TranscriptionRules::ResolvedTranscriptionMode::local;
    const Ending ending = onDevice ? OnDeviceRoute(*this).run() : CloudRoute(*this).run();
    // A failure ending an already cancelled dictation takes the cancellation exit; a done ending
    // takes neither exit.
    if (ending.kind == Ending::Kind::cancelled || (ending.kind == Ending::Kind::failed && isCancelled()))
        cancellationExit();
    else if (ending.kind == Ending::Kind::failed)
        failureExit(ending.error);
    endUploadPipeline();
    releaseRecording();
}

// The recording is with its writer or on disk by now: its bytes (17 MB at the
// longest) go when the dictation ends, not with the next one. Only this thread
// reads them.
void DictationPipeline::releaseRecording()
{
    m_dictation.wav = QByteArray();
    returnFreedMemory();
}

void DictationPipeline::cancellationExit()
{
    debugLog(QStringLiteral("[PIPE] ✕ Transcription task was cancelled"));
    endStream();
}

void DictationPipeline::failureExit(const TranscriptionClientError& error)
{
    endStream();
    // failureExit runs before releaseRecording, so the bytes are still here to copy.
    const TemporaryRecordingCopy copy(m_dictation.wav);
    if (RouteFailure(*this).handle(error, copy.path()).kind == Ending::Kind::cancelled)
        debugLog(QStringLiteral("[PIPE] ✕ Transcription task was cancelled"));
}

bool DictationPipeline::handOver(DictationOutcome outcome)
{
    const auto* test = std::get_if<DictationOutcome::TestResult>(&outcome.result);
    // A late test result needs only an uncancelled pipeline; every other outcome needs the
    // receiver to still take this one as current.
    const bool onlyWhileCurrent = !(test && test->late);
    return runOnMain([outcome = std::move(outcome)](DictationPipeline& self) {
        self.m_inputs.receiver.apply(self, outcome);
    }, onlyWhileCurrent);
}

DictationPipeline::Ending DictationPipeline::end(DictationOutcome outcome)
{
    return handOver(std::move(outcome)) ? Ending::done() : Ending::cancelled();
}

void DictationPipeline::showStatus(const QString& text, double seconds)
{
    runOnMain([text, seconds](DictationPipeline& self) {
        if (self.m_inputs.showStatus)
            self.m_inputs.showStatus(text, seconds);
    }, true);
}

bool DictationPipeline::runOnMain(const std::function<void(DictationPipeline&)>& step, bool onlyWhileCurrent)
{
    struct Step {
        std::atomic<bool> done{false};
        std::atomic<bool> ran{false};
    };
    // Shared, so the main-thread step can still set the flags after the worker has stopped
    // waiting.
    auto state = std::make_shared<Step>();
    std::weak_ptr<DictationPipeline> weak = weak_from_this();
    std::weak_ptr<const void> receiver = m_inputs.receiver.alive;
    Dispatch::runOnMain([state, weak, receiver, step, onlyWhileCurrent] {
        const auto self = weak.lock();
        const auto alive = receiver.lock();
        // Skipped if the pipeline or receiver is gone when it runs; with onlyWhileCurrent the
        // receiver decides, not the cancel flag.
        if (self && alive
            && (onlyWhileCurrent ? self->m_inputs.receiver.isCurrent(*self) : !self->isCancelled())) {
            step(*self);
            state->ran = true;
        }
        state->done = true;
        if (self) {
            std::lock_guard lock(self->m_waitMutex);
            self->m_wake.notify_all();
        }
    });
    std::unique_lock lock(m_waitMutex);
    // Returns false if the step was skipped or had not run before a cancel.
    m_wake.wait(lock, [&] { return state->done.load() || isCancelled(); });
    return state->ran.load();
}

std::optional<OnDeviceTranscriptionOutcome> DictationPipeline::onDeviceOutcome(const QString& audioPath)
{
    // Only a success or a model-not-loaded error changes it, so no outcome leaves it failed.
    m_onDeviceAttempt = OnDeviceAttempt::failed;
    std::weak_ptr<const void> receiver = m_inputs.receiver.alive;
    LocalTranscriptionService* service = m_inputs.onDevice;
    // A cancelled dictation gives its run up: the model stops, and the next dictation does not queue behind it.
    const auto givenUp = [cancelled = m_cancelled] { return cancelled->load(); };
    std::optional<OnDeviceTranscriptionOutcome> outcome =
        await<OnDeviceTranscriptionOutcome>([receiver, service, audioPath, givenUp](std::function<void(OnDeviceTranscriptionOutcome)> done) {
            OnDeviceCall::post(service, receiver, audioPath, std::move(done), givenUp);
        });
    if (outcome && outcome->succeeded())
        m_onDeviceAttempt = OnDeviceAttempt::answered;
    else if (outcome && outcome->error == LocalTranscriptionError::modelNotLoaded)
        m_onDeviceAttempt = OnDeviceAttempt::stillLoading;
    return outcome;
}

TranscriptionMetric DictationPipeline::metricFor(const QString& mode, const QString& model,
                                                 const Timings& timings) const
{
    TranscriptionMetric metric;
    metric.timestamp = m_inputs.clock->now();
    metric.recordingDurationSec = m_dictation.durationSeconds.value_or(0);
    metric.audioSizeBytes = m_dictation.audioSizeBytes;
    metric.mode = mode;
    metric.model = model;
    // Timings not measured leave those fields at their defaults.
    if (const auto& network = timings.network) {
        metric.transcribeMs = network->totalMs;
        metric.uploadMs = network->uploadMs;
        metric.waitMs = network->waitMs;
        metric.downloadMs = network->downloadMs;
    }
    if (const auto& proxy = timings.proxy) {
        metric.proxyWorkerMs = proxy->workerMs;
        metric.proxyGroqMs = proxy->groqMs;
    }
    return metric;
}

void DictationPipeline::recordSuccess(TranscriptionMetric metric, const QString& text, bool streamUsed,
                                      const std::optional<QString>& fallbackReason)
{
    metric.wordCount = TranscriptionRules::wordCount(text);
    metric.success = true;
    m_inputs.metrics->append(metric);
    // fallback_used is true exactly when a reason is given.
    QVariantMap parameters{{QStringLiteral("mode"), metric.mode.value_or(QString())},
                           {QStringLiteral("model"), metric.model.value_or(QString())},
                           {QStringLiteral("realtime_used"), streamUsed},
                           {QStringLiteral("fallback_used"), fallbackReason.has_value()}};
    // Why the cloud was left, so the log tells the whole story of the dictation.
    if (fallbackReason)
        parameters.insert(QStringLiteral("fallback_reason"), *fallbackReason);
    OrvaneAnalytics::logEvent(QStringLiteral("transcription_success"), parameters);
}

void DictationPipeline::recordFailure(TranscriptionMetric metric)
{
    // A failure logs no analytics event.
    metric.success = false;
    m_inputs.metrics->append(metric);
}

bool DictationPipeline::keepStreamIfOpen() const { return m_inputs.handOff->keepStreamIfOpen(m_dictation.generation); }

void DictationPipeline::endStream() const { m_inputs.handOff->endStream(m_dictation.generation); }

void DictationPipeline::endUploadPipeline() const { m_inputs.handOff->endUploadPipeline(m_dictation.generation); }
