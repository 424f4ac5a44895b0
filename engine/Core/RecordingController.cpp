// The controller's recording path: state, shortcut, start, stop and cancel, and
// the recorder's reports. The streaming hand-off is in RecordingControllerStreaming.cpp.

#include "Core/RecordingController.h"

#include "Core/LiveRecorder.h"
#include "Core/DictationPipeline.h"
#include "Core/LiveStream.h"
#include "Core/RecordingFeedback.h"
#include "Core/TextInserter.h"
#include "Core/SavedRecordingRetry.h"
#include "Core/TranscriptionFailureReason.h"
#include "Core/TranscriptionRules.h"
#include "Core/TranscriptionService.h"
#include "Helpers/AppSettings.h"
#include "Helpers/AudioDeviceMonitor.h"
#include "Helpers/BundleResources.h"
#include "Helpers/ClipboardHistory.h"
#include "Helpers/DebugLog.h"
#include "Helpers/OrvaneAnalytics.h"
#include "Helpers/Permissions.h"
#include "Helpers/ProxyResolver.h"
#include "Shared/BundleIdentifiers.h"
#include "Shared/KeyModifiers.h"
#include "platform/MicrophoneAuthorization.h"
#include "platform/SessionBus.h"
#include "platform/TextPaster.h"
#include "platform/Dispatch.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSoundEffect>
#include <QUrl>

namespace {

// Builds the default start sound as a closure that owns its slot through a shared_ptr, so every
// copy of the std::function shares one lookup result.
std::function<void()> liveChirp()
{
    // Looked up once, on the first start that plays it, even when absent.
    auto sound = std::make_shared<std::optional<std::unique_ptr<QSoundEffect>>>();
    return [sound] {
        // An engaged optional that holds a null pointer records that the file was absent; only a
        // disengaged optional triggers the lookup.
        if (!sound->has_value()) {
            const QString path = BundleResources::path(QStringLiteral("chirp.wav"));
            std::unique_ptr<QSoundEffect> effect;
            if (!path.isEmpty()) {
                effect = std::make_unique<QSoundEffect>();
                effect->setSource(QUrl::fromLocalFile(path));
            }
            *sound = std::move(effect);
        }
        // Plays only when the lookup produced an effect.
        if (const auto& effect = **sound)
            effect->play();
    };
}

// The launcher counts as running while its bundle id has an owner on the session bus.
bool liveLauncherIsRunning() { return SessionBus::hasOwner(QString::fromLatin1(BundleId::launcher)); }
} // namespace

// Returns the shared rules' set itself, so the controller and the transcription rules always see
// one list.
const QSet<QString>& RecordingController::whisperHallucinations()
{
    return TranscriptionRules::hallucinations();
}

// Every Parts member is left empty, so each part that has a fallback below takes its live
// implementation.
RecordingController::RecordingController() : RecordingController(Parts{}) {}

// Each injected part is used when given, else a live default. The scheduler may stay null, in
// which case scheduler() falls back to the shared one. m_self is the pointer that all weak
// callbacks lock.
RecordingController::RecordingController(Parts parts)
    : m_recorder(parts.recorder ? std::move(parts.recorder) : std::make_unique<LiveRecorder>())
    , m_transcriptionService(parts.batch ? std::move(parts.batch) : std::make_unique<TranscriptionService>())
    , m_hotkeyManager(KeyModifiers::kDefaultKeyCode, KeyModifiers::kDefaultModifiers, std::move(parts.grabber))
    , m_realtimeService(parts.stream ? std::move(parts.stream) : std::make_unique<LiveStream>())
    , m_scheduler(parts.scheduler)
    , m_launcherIsRunning(parts.launcherIsRunning ? std::move(parts.launcherIsRunning) : liveLauncherIsRunning)
    , m_playStartSound(parts.playStartSound ? std::move(parts.playStartSound) : liveChirp())
    , m_prewarmSample(std::move(parts.prewarmSample))
    , m_makeBatch(parts.makeBatch ? std::move(parts.makeBatch)
                                  : [] { return std::make_unique<TranscriptionService>(); })
    , m_microphoneAdvisor(std::move(parts.deviceManager))
    , m_deviceMonitor(parts.deviceMonitor ? parts.deviceMonitor : &AudioDeviceMonitor::shared())
    , m_history(parts.history)
    , m_metrics(parts.metrics)
    , m_local(parts.local)
    , m_textInserter(std::make_unique<TextInserter>(parts.scheduler, parts.paster))
    , m_self(std::make_shared<RecordingController*>(this))
{
    // Runs last, after every member is built, because it attaches recorder callbacks and starts
    // work that uses them.
    setupComponents();
}

RecordingController::~RecordingController()
{
    // Pipelines use the clients from their threads: they end before the clients do.
    if (m_transcriptionTask)
        m_transcriptionTask->cancel();
    // The order is to cancel every pipeline, end the client's pipeline and only then join, so each
    // join happens after both stop signals have been sent.
    for (const auto& pipeline : m_pipelines)
        pipeline->cancel();
    m_transcriptionService->endPipeline();
    for (const auto& pipeline : m_pipelines)
        pipeline->join();
    m_pipelines.clear();
    m_transcriptionTask.reset();
    stopListening();
    // Device changes stop reaching the controller from here on.
    QObject::disconnect(m_devicesObserver);
    m_audioLevelTimer.cancel();
    m_microphoneCheck.cancel();
    // A late shortcut event can no longer call back into this object.
    m_hotkeyManager.delegate = nullptr;
    // From here on every weak callback (level timer, microphone check, permission answer, retry
    // result, device change) fails to lock and returns without touching the controller.
    m_self.reset();
    // Background work uses the clients: cut its requests short and wait for it.
    m_transcriptionService->endPipeline();
    m_realtimeService->disconnect();
    // Retry clients are held only weakly; a client whose task has already dropped it is skipped.
    for (const auto& weakClient : m_retryClients)
        if (const auto client = weakClient.lock())
            client->endPipeline();
    // Blocks until every retry task has returned, after its requests were cut short above.
    m_tasks.wait();
    // The stream's thread and the capture thread may still call in: end them before the lock goes.
    m_realtimeService.reset();
    m_recorder.reset();
}

// With no injected scheduler, timers and monotonic time come from the process-wide scheduler.
Scheduler& RecordingController::scheduler() const { return m_scheduler ? *m_scheduler : Scheduler::shared(); }

void RecordingController::setupComponents()
{
    debugLog(QStringLiteral("Setting up components..."));
    // The recorder outlives no controller: it goes in the destructor, before the rest.
    m_recorder->attach({[this] { audioRecorderDidStartRecording(); },
                        [this](const QByteArray& audio) { audioRecorderDidStopRecording(audio); },
                        [this](const AudioRecorderError& error) { audioRecorderDidFail(error); },
                        [this](const QByteArray& audio) { audioRecorderDidReachMaxDuration(audio); }});
    m_hotkeyManager.delegate = this;
    m_hotkeyManager.updateFromSettings();
    configureTranscriptionService();
    logAudioInputDevice();
    m_recorder->warmUp();
    // The observer captures only a weak pointer, so a device change that arrives after m_self is
    // reset does nothing.
    std::weak_ptr<RecordingController*> weak = m_self;
    m_devicesObserver = QObject::connect(m_deviceMonitor, &AudioDeviceMonitor::audioInputDevicesChanged,
                                         [weak](const QList<AudioInputDevice>& devices) {
                                             if (const auto self = weak.lock())
                                                 (*self)->handleNewAudioDevices(devices);
                                         });
}

// MARK: microphone advice

void RecordingController::handleNewAudioDevices(const QList<AudioInputDevice>& newInputDevices)
{
    // The advisor gets only whether the state is idle, which is the single condition it needs from
    // the controller.
    m_microphoneAdvisor.handleNewAudioDevices(newInputDevices, m_state == State::idle);
}

std::optional<QString> RecordingController::suggestAlternativeMic() const
{
    // No in-use name is passed, so only the chosen device, or the default input when none is
    // chosen, is excluded.
    return m_microphoneAdvisor.suggestAlternativeMic();
}

void RecordingController::logAudioInputDevice() const { m_microphoneAdvisor.logAudioInputDevice(); }

bool RecordingController::isRealtimeActive() const
{
    // The realtime flag and the pending chunks are both guarded by m_audioChunkLock.
    std::lock_guard lock(m_audioChunkLock);
    return m_isRealtimeActive;
}

int RecordingController::pendingChunkCount() const
{
    std::lock_guard lock(m_audioChunkLock);
    return int(m_pendingAudioChunks.size());
}

// MARK: state

void RecordingController::setState(State state)
{
    m_state = state;
    // Every call counts, even one that sets the same state again. A saved count therefore
    // identifies one particular entry into a state, as finishRetry relies on.
    ++m_stateChanges;
    if (delegate) {
        // Without a delegate, or without a status bar, only the pill and the hotkey manager learn
        // of the change.
        if (StatusBarController* statusBar = delegate->statusBarController())
            statusBar->updateState(state);
    }
    m_hotkeyManager.setIsRecording(state == State::recording);
    updateUIForState();
}

void RecordingController::updateUIForState()
{
    switch (m_state) {
    case State::idle:
        // Idle hides the indicator, stops level polling and refreshes the microphone name. The
        // pill stays visible only while visual feedback is enabled.
        FloatingIndicator::shared().hide();
        m_audioLevelTimer.cancel();
        MenuBarPill::shared().updateMicName();
        MenuBarPill::shared().showIdle();
        if (AppSettings::shared().showVisualFeedback())
            MenuBarPill::shared().show();
        else
            MenuBarPill::shared().hide();
        break;
    case State::recording:
        MenuBarPill::shared().showRecording();
        startAudioLevelUpdates();
        break;
    case State::processing:
        // Processing stops the level polling but keeps the pill, which now shows processing.
        MenuBarPill::shared().showProcessing();
        m_audioLevelTimer.cancel();
        break;
    }
}

void RecordingController::startAudioLevelUpdates()
{
    std::weak_ptr<RecordingController*> weak = m_self;
    // Each tick raises m_peakAudioLevel, which stopRecording logs and beginRecording resets to 0.
    // The weak pointer keeps a tick that fires after destruction from doing anything.
    m_audioLevelTimer = ScopedTimer(&scheduler(), scheduler().schedule(kLevelInterval, [weak] {
        const auto self = weak.lock();
        if (!self)
            return;
        RecordingController& c = **self;
        const float level = c.m_recorder->currentAudioLevel();
        c.m_peakAudioLevel = std::max(c.m_peakAudioLevel, level);
        MenuBarPill::shared().updateAudioLevel(level);
    }, true));
}

// MARK: listening

bool RecordingController::startListening()
{
    debugLog(QStringLiteral("Starting hotkey listener..."));
    const bool result = m_hotkeyManager.start();
    debugLog(QStringLiteral("Hotkey listener start result: ") + (result ? QStringLiteral("true") : QStringLiteral("false")));
    return result;
}

void RecordingController::stopListening()
{
    debugLog(QStringLiteral("Stopping hotkey listener"));
    m_hotkeyManager.stop();
}

void RecordingController::reloadSettings()
{
    m_hotkeyManager.updateFromSettings();
    configureTranscriptionService();
}

void RecordingController::retryTranscription(const QString& audioFile, const QString& historyEntryId)
{
    // A retry takes over the processing state, so it may start only from idle.
    if (m_state != State::idle) {
        debugLog(QStringLiteral("Cannot retry while ") + rawValue(m_state));
        return;
    }
    const std::optional<QString> path = ClipboardHistory::shared().getRecordingURL(audioFile);
    // A file that is not found is logged, and the state stays idle.
    if (!path) {
        debugLog(QStringLiteral("Recording file not found: ") + audioFile);
        return;
    }
    setState(State::processing);
    // The count taken right after entering processing identifies this retry. For example, if
    // processing was set at count 7 and a cancel followed by a new dictation raise the count to 9,
    // finishRetry leaves the state alone.
    const quint64 processing = m_stateChanges;
    // Run before makeRetryClient, so the settings it copies are the current ones.
    configureTranscriptionService();
    const std::shared_ptr<TranscriptionService> client = makeRetryClient();
    // Read once, before the task starts, and carried into it by value.
    const bool formatting = AppSettings::shared().llmFormattingEnabled();
    std::weak_ptr<RecordingController*> weak = m_self;
    // Nothing stops a retry once it runs, not even a cancel: its client is its
    // own, so a dictation's pipeline never ends its requests.
    m_tasks.run([client, weak, path = *path, historyEntryId, processing, formatting] {
        const SavedRecordingRetry::Result result = SavedRecordingRetry::run(*client, path, formatting);
        if (const auto* failure = std::get_if<SavedRecordingRetry::Failure>(&result))
            debugLog(QStringLiteral("Retry transcription failed: ") + failure->description);
        // The result is handed back through Dispatch::runOnMain. A controller destroyed in the
        // meantime fails the weak lock and the result is dropped.
        Dispatch::runOnMain([weak, result, historyEntryId, processing] {
            const auto self = weak.lock();
            if (self)
                (*self)->finishRetry(result, historyEntryId, processing);
        });
    });
}

std::shared_ptr<TranscriptionService> RecordingController::makeRetryClient()
{
    // A fresh client from the factory, given the current client's key, URLs, model, language and
    // device id, keeps the same settings but has its own pipeline.
    std::shared_ptr<TranscriptionService> client = m_makeBatch();
    const TranscriptionService& current = *m_transcriptionService;
    client->setApiKey(current.apiKey());
    client->setApiBaseURL(current.apiBaseURL());
    client->setFormattingApiBaseURL(current.formattingApiBaseURL());
    client->setModel(current.model());
    client->setLanguage(current.language());
    client->setDeviceId(current.deviceId());
    // Expired entries are pruned on each new retry, so the list holds only clients that are still
    // alive or recently ended.
    std::erase_if(m_retryClients, [](const auto& c) { return c.expired(); });
    // Kept only weakly, so that the destructor can end its requests without extending its life.
    m_retryClients.push_back(client);
    return client;
}

void RecordingController::finishRetry(const SavedRecordingRetry::Result& result, const QString& historyEntryId,
                                      quint64 processing)
{
    // Only the processing this retry started ends here: a cancel or a new
    // dictation since then owns the state now.
    if (m_state == State::processing && m_stateChanges == processing)
        setState(State::idle);
    else
        debugLog(QStringLiteral("Retry ended while ") + rawValue(m_state) + QStringLiteral(" — state left as it is"));
    // A failure shows only a retryable error; the history entry and the clipboard are left
    // untouched.
    if (const auto* failure = std::get_if<SavedRecordingRetry::Failure>(&result)) {
        FloatingIndicator::shared().showRetryableError(
            TranscriptionFailureReason::classify(failure->description).userFacingMessage());
        return;
    }
    const QString& text = std::get<QString>(result);
    // On success the entry is marked successful with the text, and the text goes to the clipboard
    // rather than being pasted.
    ClipboardHistory::shared().update(historyEntryId, text, HistoryEntry::Status::success);
    TextPaster::shared().setClipboardText(text);
    debugLog(QStringLiteral("Retry transcription complete: [%1 chars]").arg(text.size()));
}

// MARK: start, stop, cancel

void RecordingController::toggleRecording()
{
    debugLog(QStringLiteral("[PIPE] Hotkey pressed (state: ") + rawValue(m_state) + QStringLiteral(")"));
    // One key serves all three states: idle starts, recording stops and processing cancels the
    // work in flight.
    switch (m_state) {
    case State::idle: startRecording(); break;
    case State::recording: stopRecording(); break;
    case State::processing:
        debugLog(QStringLiteral("[PIPE] Cancelling in-flight transcription"));
        cancelRecording();
        break;
    }
}

void RecordingController::chooseTargetApplication()
{
    const std::int64_t own = QCoreApplication::applicationPid();
    const std::optional<FrontmostApplication> front = WindowSystem::shared().frontmostApplication();
    // The frontmost app is kept only if it is another process. When none qualifies, m_targetApp
    // keeps whatever value it had before.
    if (front && front->pid != own) {
        m_targetApp = front;
        debugLog(QStringLiteral("Saved target app: %1 (PID: %2)")
                    .arg(front->name.isEmpty() ? QStringLiteral("unknown") : front->name)
                    .arg(front->pid));
        return;
    }
    // The desktop names only its active window: with the engine in front there is no other candidate.
    debugLog(QStringLiteral("WARNING: No target app found for paste"));
}

void RecordingController::startRecording()
{
    // Only idle can start, so repeated presses never stack recordings.
    if (m_state != State::idle)
        return;
    debugLog(QStringLiteral("[PIPE] ① Start recording requested"));
    chooseTargetApplication();

    // A key entered (or removed) since start-up decides this recording's route.
    const bool configured = AppSettings::shared().isConfigured();
    ProxyResolver::noteUserApiKey(configured);
    // Only the cloud route needs a key; the local route goes on without one.
    if (resolveTranscriptionMode() == Route::cloud && !configured) {
        reportFailure(RecordingError::notConfigured);
        return;
    }

    using Status = MicrophoneAuthorization::Status;
    switch (MicrophoneAuthorization::shared().authorizationStatus()) {
    case Status::authorized: break;
    case Status::notDetermined: {
        std::weak_ptr<RecordingController*> weak = m_self;
        // A later grant re-enters startRecording through the weak pointer, so the idle check, the
        // target app and the key check all run again.
        Permissions::requestMicrophone([weak](bool granted) {
            const auto self = weak.lock();
            if (!self)
                return;
            if (granted)
                (*self)->startRecording();
            else
                (*self)->reportFailure(RecordingError::noMicrophonePermission);
        });
        return;
    }
    case Status::denied:
    case Status::restricted:
        reportFailure(RecordingError::noMicrophonePermission);
        return;
    }
    // Reached only when the permission is authorized.
    beginRecording();
}

void RecordingController::beginRecording()
{
    // The client is configured for every new recording, so settings changed since start-up apply
    // to it.
    configureTranscriptionService();
    // A test recording's transcripts went to the launcher; a dictation's never do.
    m_realtimeService->setOnCommittedTranscript(nullptr);
    // Reset so the peak logged at stop covers this recording only.
    m_peakAudioLevel = 0;
    // The start time that hotkeyManagerDidRelease measures the hold against.
    m_recordingStartMs = scheduler().monotonicMs();
    debugLog(QStringLiteral("[PIPE] ② Starting audio recorder"));
    startAudioAndRealtime(QStringLiteral("②"));
    // If the recorder is not recording after the start, the state stays idle and no check, sound
    // or analytics event follows.
    if (!m_recorder->isRecording())
        return;

    setState(State::recording);
    OrvaneAnalytics::recordingStarted(resolveTranscriptionMode() == Route::local ? QStringLiteral("local")
                                                                                 : QStringLiteral("cloud"),
                                      m_targetApp ? std::optional<QString>(m_targetApp->name) : std::nullopt);
    if (AppSettings::shared().chirpSoundEnabled())
        playChirp();
    std::weak_ptr<RecordingController*> weak = m_self;
    // After kMicrophoneCheckDelay, checkMicrophoneResponds ends a recording whose recorder still
    // reports that it is not recording.
    m_microphoneCheck = ScopedTimer(&scheduler(), scheduler().schedule(kMicrophoneCheckDelay, [weak] {
        if (const auto self = weak.lock())
            (*self)->checkMicrophoneResponds();
    }));
}

void RecordingController::playChirp()
{
    if (m_playStartSound)
        m_playStartSound();
}

void RecordingController::checkMicrophoneResponds()
{
    // The timer is dropped first, so the check runs only once.
    m_microphoneCheck = ScopedTimer();
    // Nothing happens if the state has moved on or the recorder has confirmed that it is
    // recording.
    if (m_state != State::recording || m_recorder->isRecording())
        return;
    debugLog(QStringLiteral("[PIPE] ② ERROR — mic not responding after 5s timeout"));
    m_recorder->cancelRecording();
    // Both transcription paths, the stream and the batch client's pipeline, are ended before the
    // state goes idle.
    endStream();
    m_transcriptionService->endPipeline();
    // The flag is flushed at once; audioRecorderDidStartRecording clears it on the next recording
    // that does start.
    AppSettings::shared().setMicrophoneError(true);
    AppSettings::shared().defaults().synchronize();
    setState(State::idle);
    FloatingIndicator::shared().showError(QStringLiteral("Mic not responding - check Settings"));
    // A failure the shell only logs: its own microphone message would cover this one.
    reportFailure(RecordingError::audioReadFailed);
}

void RecordingController::stopRecording()
{
    // Only an ordinary recording in the recording state is stopped here; processing and idle
    // ignore the call.
    if (m_state != State::recording)
        return;
    // Whoever stops a test recording (the pill, too), it stays a test: never pasted, always answered.
    if (m_isTestMode) {
        stopTestRecording();
        return;
    }
    debugLog(QStringLiteral("[PIPE] ③ Stop recording — peak audio level: %1").arg(double(m_peakAudioLevel), 0, 'f', 4));
    // Processing is set and the hand-over awaited before the recorder stops, so the audio it hands
    // back is recognised by takesHandOver as this recording's.
    setState(State::processing);
    awaitHandOver();
    m_recorder->stopRecording();
}

void RecordingController::awaitHandOver()
{
    std::lock_guard lock(m_audioChunkLock);
    // The generation is stored under the chunk lock that guards the generation itself.
    m_awaitedHandOver = m_generation;
}

// The recorder hands its audio over after it has drained the device; by then
// the dictation may have been cancelled, or a newer recording may be running.
bool RecordingController::takesHandOver()
{
    // Exchanged first, so each awaited hand-over is accepted at most once; a second one finds
    // nullopt.
    std::optional<quint64> awaited = std::exchange(m_awaitedHandOver, std::nullopt);
    std::lock_guard lock(m_audioChunkLock);
    // For example, with generation 3 awaited, the audio is taken only while processing and the
    // current generation is still 3. A cancel clears the await, so that audio is refused.
    return m_state == State::processing && awaited && *awaited == m_generation;
}

void RecordingController::cancelRecording()
{
    // The launcher shows a test recording until it hears how it ended; a
    // stopped one whose audio is still on its way counts too.
    const bool testRecording = (m_isTestMode && m_state == State::recording) || m_pendingTestMode;
    cancelPipeline();
    // A hand-over still on its way now finds nothing awaited and is refused.
    m_awaitedHandOver.reset();
    m_microphoneCheck.cancel();
    m_testAutoStopWork.cancel();
    endStream();
    m_recorder->cancelRecording();
    m_transcriptionService->endPipeline();
    // Left set, the next ordinary dictation would be taken for a test.
    m_isTestMode = false;
    m_pendingTestMode = false;
    // A cancel always ends idle with a timed Cancelled notice, whatever the state was before.
    setState(State::idle);
    MenuBarPill::shared().showStatus(QStringLiteral("Cancelled"), kCancelledNoticeSeconds);
    // testRecording was captured before the flags were cleared, so the launcher still receives its
    // answer.
    if (testRecording)
        writeTestResult(QStringLiteral("(Recording cancelled - hold the key while you speak)"), std::nullopt);
}

// MARK: shortcut

void RecordingController::hotkeyManagerDidTrigger(HotkeyManager&)
{
    // The checks run in this order: shortcut verification, then armed test mode, then the launcher
    // check, then an ordinary toggle.
    if (shortcutTestMode) {
        // Verification is one-shot: the flag clears and shortcutVerified is persisted at once,
        // with no recording started.
        shortcutTestMode = false;
        AppSettings::shared().defaults().set(QStringLiteral("shortcutVerified"), true);
        AppSettings::shared().defaults().synchronize();
        debugLog(QStringLiteral("Shortcut verified — hotkey works"));
        return;
    }
    if (testModeArmed) {
        // While test mode is armed, a trigger during processing does nothing.
        if (m_state == State::idle) {
            debugLog(QStringLiteral("[PIPE] Hotkey triggered (test mode armed)"));
            startTestRecording();
        } else if (m_state == State::recording) {
            debugLog(QStringLiteral("[PIPE] Hotkey triggered — stopping test recording"));
            stopTestRecording();
        }
        return;
    }
    // While the launcher is running, no ordinary dictation starts or stops from the shortcut.
    if (m_launcherIsRunning()) {
        debugLog(QStringLiteral("[PIPE] Hotkey triggered but launcher is running (onboarding) — ignoring"));
        return;
    }
    debugLog(QStringLiteral("[PIPE] Hotkey triggered"));
    toggleRecording();
}

void RecordingController::hotkeyManagerDidRelease(HotkeyManager&)
{
    // A release outside recording, for example after a max-duration stop, is ignored.
    if (m_state != State::recording)
        return;
    // Without a start time the hold length is not checked.
    if (m_recordingStartMs) {
        const std::int64_t held = scheduler().monotonicMs() - *m_recordingStartMs;
        // Both sides use the count in scheduler units. For example, if held is 120 and
        // kMinimumHold.count() is larger, the log shows 0.12s and the recording is cancelled
        // instead of transcribed.
        if (held < kMinimumHold.count()) {
            debugLog(QStringLiteral("[PIPE] Hold-to-talk released too quickly (%1s) — cancelling")
                        .arg(double(held) / 1000.0, 0, 'f', 2));
            cancelRecording();
            return;
        }
    }
    debugLog(QStringLiteral("[PIPE] Hold-to-talk released"));
    // Test mode, whether running or only armed, is stopped through the test path, so it is never
    // pasted.
    if (m_isTestMode || testModeArmed)
        stopTestRecording();
    else
        stopRecording();
}

void RecordingController::hotkeyManagerDidRequestCancel(HotkeyManager&)
{
    debugLog(QStringLiteral("[PIPE] Cancel triggered via Escape"));
    // Escape acts only while recording; during processing it does nothing here.
    if (m_state != State::recording)
        return;
    // A test recording is stopped, not cancelled, so the launcher still gets its result.
    if (m_isTestMode)
        stopTestRecording();
    else
        cancelRecording();
}

// MARK: recorder

void RecordingController::audioRecorderDidStartRecording()
{
    debugLog(QStringLiteral("[PIPE] ② Mic confirmed — recording in progress"));
    // Clears the flag that the microphone check and audioRecorderDidFail set.
    AppSettings::shared().setMicrophoneError(false);
}

void RecordingController::audioRecorderDidReachMaxDuration(const QByteArray& audioData)
{
    if (m_state != State::recording) {
        // A stop pressed while the device drained waits for this audio; any
        // other ended recording drops it.
        audioRecorderDidStopRecording(audioData);
        return;
    }
    debugLog(QStringLiteral("Recording auto-stopped (max duration reached)"));
    FloatingIndicator::shared().showError(QStringLiteral("Max length reached"));
    QApplication::beep();
    // The recording is over: the pill, Escape and the shortcut must not act on it any more.
    setState(State::processing);
    awaitHandOver();
    audioRecorderDidStopRecording(audioData);
}

void RecordingController::audioRecorderDidFail(const AudioRecorderError& error)
{
    debugLog(QStringLiteral("[PIPE] ✕ Recording failed: ") + error.errorDescription());
    AppSettings::shared().setMicrophoneError(true);
    // A failed test, running or still pending, still answers the launcher before both flags clear.
    if (m_isTestMode || m_pendingTestMode) {
        m_isTestMode = false;
        m_pendingTestMode = false;
        writeTestResult(QStringLiteral("(No mic detected - check Settings > Privacy > Microphone)"), std::nullopt);
    }
    // The pending microphone check is cancelled so that it cannot report a second failure for this
    // recording.
    m_microphoneCheck.cancel();
    endStream();
    m_transcriptionService->endPipeline();
    // The state goes idle before the delegate hears of the failure.
    setState(State::idle);
    reportFailure(error);
}

void RecordingController::reportFailure(const RecordingFailure& error)
{
    // Without a delegate, nothing is reported.
    if (delegate)
        delegate->recordingControllerDidFail(*this, error);
}
