// The controller's state machine: idle, recording and processing, with the
// pill and indicator that show them; the start, stop and cancel of a
// recording from the shortcut (through DictationShortcut), the pill or the
// popover; the recorder's reports; the states of the launcher's test recording
// (TestDictation runs its start and stop); and the end of a stopped
// recording's processing, which the DictationRun reports.

#include "Core/Dictation/RecordingController.h"

#include "Core/Common/RecordingFeedback.h"
#include "Core/Paste/PasteTarget.h"
#include "Helpers/Account/ProxyResolver.h"
#include "Helpers/Base/DebugLog.h"
#include "Helpers/Settings/AppSettings.h"
#include "Helpers/Telemetry/OrvaneAnalytics.h"
#include "platform/Dispatch.h"


// MARK: state

void RecordingController::setState(State state)
{
    enterState(state);
    showState();
}

void RecordingController::enterState(State state)
{
    m_state = state;
    ++m_stateChanges;
    // Only a stop that follows awaits the recorder's audio.
    m_run.forgetAudio();
}

void RecordingController::showState()
{
    if (m_delegate) {
        if (StatusBarController* statusBar = m_delegate->statusBarController())
            statusBar->updateState(m_state);
    }
    m_hotkeyManager.setIsRecording(m_state == State::recording);
    updateUIForState();
}

void RecordingController::updateUIForState()
{
    switch (m_state) {
    case State::idle:
        m_indicator.hide();
        m_levels->shown = false;
        m_pill.updateMicName();
        m_pill.showIdle();
        if (m_settings.showVisualFeedback())
            m_pill.show();
        else
            m_pill.hide();
        break;
    case State::recording:
        m_pill.showRecording();
        m_levels->shown = true;
        break;
    case State::processing:
        m_levels->shown = false;
        m_pill.showProcessing();
        break;
    }
}

// MARK: start, stop, cancel

void RecordingController::toggleRecording()
{
    ReentryGuard::Scope call(m_calls);
    debugLog(QStringLiteral("[PIPE] Hotkey pressed (state: ") + rawValue(m_state) + QStringLiteral(")"));
    switch (m_state) {
    case State::idle: startRecording(); break;
    case State::recording: stopRecording(); break;
    case State::processing:
        debugLog(QStringLiteral("[PIPE] Cancelling in-flight transcription"));
        cancelRecording();
        break;
    }
}

void RecordingController::startRecording()
{
    ReentryGuard::Scope call(m_calls);
    if (m_state != State::idle)
        return;
    debugLog(QStringLiteral("[PIPE] ① Start recording requested"));
    // A target chosen earlier stays when the engine is in front now.
    if (std::optional<FrontmostApplication> target = choosePasteTarget(m_windows))
        m_targetApp = std::move(target);

    // A key entered (or removed) since start-up decides this recording's route.
    const bool configured = m_settings.isConfigured();
    ProxyResolver::noteUserApiKey(configured);
    if (resolveTranscriptionMode() == Route::cloud && !configured) {
        reportFailure(RecordingError::notConfigured);
        return;
    }

    if (!m_microphone.permitted())
        return;
    beginRecording();
}

void RecordingController::beginRecording()
{
    m_route.configureUpload();
    // A test recording's transcripts went to the launcher; a dictation's never do.
    m_realtimeService->setOnCommittedTranscript(nullptr);
    m_levels->peak = 0;
    m_recordingStartMs = m_scheduler.monotonicMs();
    debugLog(QStringLiteral("[PIPE] ② Starting audio recorder"));
    m_route.startAudioAndStream(QStringLiteral("②"), m_targetApp);
    if (!m_recorder->isRecording())
        return;

    setState(State::recording);
    OrvaneAnalytics::recordingStarted(resolveTranscriptionMode() == Route::local ? QStringLiteral("local")
                                                                                 : QStringLiteral("cloud"),
                                      m_targetApp ? std::optional<QString>(m_targetApp->name) : std::nullopt);
    if (m_settings.chirpSoundEnabled())
        m_playStartSound();
    m_microphone.arm();
}

void RecordingController::stopRecording()
{
    ReentryGuard::Scope call(m_calls);
    if (m_state != State::recording)
        return;
    // Whoever stops a test recording (the pill, too), it stays a test: never pasted, always answered.
    if (m_test.isActive()) {
        stopTestRecording();
        return;
    }
    debugLog(QStringLiteral("[PIPE] ③ Stop recording — peak audio level: %1").arg(double(m_levels->peak), 0, 'f', 4));
    stopForProcessing(false);
}

// The recording and the stream's commit go first: the pill, the tray and the
// Escape grab (round trips to the X server and redraws on this thread) follow
// the hand-over, so the commit's answer is on its way while they run.
void RecordingController::stopForProcessing(bool test)
{
    enterState(State::processing);
    const quint64 processing = m_stateChanges;
    awaitHandOver(test);
    m_recorder->stopRecording();
    if (!m_run.awaitsAudio()) {
        showStateOf(processing);
        return;
    }
    // The recorder hands its audio over from the main loop: the state is
    // shown right after it, queued behind it (or at once if none comes).
    Dispatch::runOnMain(m_alive.guard([this, processing] { showStateOf(processing); }));
}

void RecordingController::showStateOf(quint64 stateChange)
{
    // A state entered since (a silent recording's end, a cancel) was shown by its own change.
    if (m_stateChanges == stateChange)
        showState();
}

void RecordingController::awaitHandOver(bool test)
{
    // The microphone answered: its audio is on its way.
    m_microphone.cancel();
    m_run.awaitAudio({m_handOff.generation(), m_recordingStartMs, m_levels->peak, m_targetApp, test});
}

std::optional<std::int64_t> RecordingController::recordingElapsedMs() const
{
    if (!m_recordingStartMs)
        return std::nullopt;
    return m_scheduler.monotonicMs() - *m_recordingStartMs;
}

void RecordingController::dictationEnded(const std::function<void()>& insert)
{
    enterState(State::idle);
    const quint64 idle = m_stateChanges;
    // The text goes to the clipboard before the tray and the pill redraw on this thread.
    if (insert)
        insert();
    showStateOf(idle);
}

void RecordingController::cancelRecording()
{
    ReentryGuard::Scope call(m_calls);
    // The launcher shows a test recording until it hears how it ended; a
    // stopped one whose audio is still on its way counts too.
    const bool testRecording = (m_test.isActive() && m_state == State::recording) || m_run.awaitsTestAudio();
    m_run.cancel();
    m_microphone.cancel();
    m_test.cancelSafetyStop();
    m_handOff.endStream();
    m_recorder->cancelRecording();
    m_transcriptionService->endPipeline();
    // Left set, the next ordinary dictation would be taken for a test.
    m_test.setActive(false);
    setState(State::idle);
    m_pill.showStatus(QStringLiteral("Cancelled"), kCancelledNoticeSeconds);
    if (testRecording)
        m_test.writeResult(QStringLiteral("(Recording cancelled - hold the key while you speak)"), std::nullopt);
}

// MARK: the launcher's test recording

void RecordingController::setTestModeArmed(bool on)
{
    ReentryGuard::Scope call(m_calls);
    if (on)
        m_test.noteArmed();
    m_shortcut.setTestModeArmed(on);
}

void RecordingController::enterTestRecording()
{
    m_levels->peak = 0;
    m_recordingStartMs = m_scheduler.monotonicMs();
    setState(State::recording);
    if (m_settings.chirpSoundEnabled())
        m_playStartSound();
}

void RecordingController::stopTestForProcessing()
{
    m_shortcut.setTestModeArmed(false);
    // Hands the audio to the pipeline at once, so the test pipeline starts first.
    stopForProcessing(true);
}

// MARK: recorder

void RecordingController::audioRecorderDidStartRecording()
{
    ReentryGuard::Scope call(m_calls);
    debugLog(QStringLiteral("[PIPE] ② Mic confirmed — recording in progress"));
    m_settings.setMicrophoneError(false);
}

void RecordingController::audioRecorderDidReachMaxDuration(const QByteArray& audioData)
{
    ReentryGuard::Scope call(m_calls);
    if (m_state != State::recording) {
        // A stop pressed while the device drained waits for this audio; any
        // other ended recording drops it.
        m_run.handOver(audioData);
        return;
    }
    debugLog(QStringLiteral("Recording auto-stopped (max duration reached)"));
    m_indicator.showError(QStringLiteral("Max length reached"));
    m_playAlertSound();
    // The recording is over: the pill, Escape and the shortcut must not act on it any more.
    setState(State::processing);
    awaitHandOver(false);
    m_run.handOver(audioData);
}

void RecordingController::audioRecorderDidFail(const AudioRecorderError& error)
{
    ReentryGuard::Scope call(m_calls);
    debugLog(QStringLiteral("[PIPE] ✕ Recording failed: ") + error.errorDescription());
    m_settings.setMicrophoneError(true);
    if (m_test.isActive() || m_run.awaitsTestAudio()) {
        m_test.setActive(false);
        m_run.forgetAudio();
        m_test.writeResult(QStringLiteral("(No mic detected - check Settings > Privacy > Microphone)"), std::nullopt);
    }
    m_microphone.cancel();
    endTranscription();
    setState(State::idle);
    reportFailure(error);
}

void RecordingController::reportFailure(const RecordingFailure& error)
{
    if (m_delegate)
        m_delegate->recordingControllerDidFail(error);
}

void RecordingController::endTranscription()
{
    m_handOff.endStream();
    m_transcriptionService->endPipeline();
}
