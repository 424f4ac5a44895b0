// The controller's construction and wiring: its parts, the recorder's
// listener, the test recording's and the microphone check's side of the
// states, a saved recording's retry, and the orderly end of the work still
// running when it goes.

#include "Core/Dictation/RecordingController.h"

#include "Core/Common/RecordingFeedback.h"
#include "Core/Dictation/RequiredPart.h"
#include "Helpers/Base/DebugLog.h"
#include "Shared/KeyModifiers.h"

RecordingController::RecordingController(Parts parts)
    : m_pill(required(parts.pill))
    , m_indicator(required(parts.indicator))
    , m_settings(required(parts.settings))
    , m_recorder(required(std::move(parts.recorder)))
    , m_transcriptionService(required(std::move(parts.upload)))
    , m_hotkeyManager(KeyModifiers::kDefaultKeyCode, KeyModifiers::kDefaultModifiers, required(parts.trust),
                      required(std::move(parts.grabber)))
    , m_realtimeService(required(std::move(parts.stream)))
    , m_handOff(*m_realtimeService, *m_transcriptionService)
    , m_route(m_settings, *m_recorder, *m_realtimeService, *m_transcriptionService, m_handOff,
              {required(parts.deviceIdentifier), required(parts.deviceToken)})
    , m_scheduler(required(parts.scheduler))
    , m_playStartSound(parts.playStartSound ? std::move(parts.playStartSound) : std::function<void()>([] {}))
    , m_playAlertSound(parts.playAlertSound ? std::move(parts.playAlertSound) : std::function<void()>([] {}))
    , m_feedback(required(std::move(parts.deviceManager)), m_settings, m_indicator, required(parts.deviceToken))
    , m_retry(required(std::move(parts.makeUpload)), required(parts.onDevice), m_tasks, m_feedback, required(parts.history),
              required(parts.paster), required(parts.modelDownload))
    , m_test({testRecording(), m_settings, m_scheduler, m_tasks, *m_transcriptionService, *m_realtimeService,
              std::move(parts.prewarmSample), parts.deviceToken, required(parts.deviceIdentifier),
              [this] { return m_route.resolve() == DictationRoute::Route::local; }})
    , m_microphone({m_scheduler, *m_recorder, m_settings, m_indicator, required(parts.microphone),
                    [this] { return m_state == State::recording; },
                    [this] { startRecording(); }, [this] { endTranscription(); }, [this] { setState(State::idle); },
                    [this](const RecordingFailure& error) { reportFailure(error); }})
    , m_deviceMonitor(required(parts.deviceMonitor))
    , m_windows(required(parts.windows))
    , m_run({m_handOff, *m_recorder, m_route, m_settings, required(parts.history), required(parts.metrics),
             required(parts.onDevice), m_pill, m_feedback, m_test, required(parts.paster), m_scheduler, required(parts.usage),
             required(parts.modelDownload),
             [this](const std::function<void()>& insert) {
                 ReentryGuard::Scope call(m_calls);
                 dictationEnded(insert);
             }})
    , m_shortcut(m_hotkeyManager, *this, m_settings, std::move(parts.launcherIsRunning))
{
    setupComponents();
}

RecordingController::~RecordingController()
{
    // Pipelines use the clients from their threads: they end before the clients do.
    m_run.end();
    stopListening();
    m_feedback.stopWatching();
    m_levels->shown = false;
    m_microphone.detach();
    m_alive.end();
    m_route.detach();
    m_test.detach();
    // Background work uses the clients: cut its requests short and wait for it.
    m_transcriptionService->endPipeline();
    m_realtimeService->disconnect();
    m_retry.endRequests();
    m_tasks.wait();
    // The stream's thread and the capture thread may still call in: end them before the hand-off goes.
    m_realtimeService.reset();
    m_recorder.reset();
}

void RecordingController::setupComponents()
{
    debugLog(QStringLiteral("Setting up components..."));
    // The recorder goes in the destructor, before the rest: its reports never outlive the controller.
    m_recorder->attach({[this] { audioRecorderDidStartRecording(); },
                        // The audio goes straight to the run: the controller armed it at the stop.
                        [run = &m_run](const QByteArray& audio) { run->handOver(audio); },
                        [this](const AudioRecorderError& error) { audioRecorderDidFail(error); },
                        [this](const QByteArray& audio) { audioRecorderDidReachMaxDuration(audio); }});
    m_recorder->setLevelHandler([levels = m_levels, pill = &m_pill](float level) { levels->take(level, *pill); });
    m_hotkeyManager.updateFromSettings(m_settings);
    m_route.configureUpload();
    m_feedback.logAudioInputDevice();
    m_recorder->warmUp();
    // The list comes after the start, and again after the sound server's
    // restart: the microphone the idle pill names is looked up once more.
    m_feedback.watchDevices(m_deviceMonitor, [this] { return m_state == State::idle; }, [this] {
        if (m_state == State::idle)
            m_pill.updateMicName();
    });
}

TestDictation::Recording RecordingController::testRecording()
{
    // The test dictation goes before the controller: these never run after it.
    return {[this] { return m_state; }, [this] { enterTestRecording(); },
            [this] { m_route.startAudioAndStream(QStringLiteral("TEST"), m_targetApp); },
            [this] { stopTestForProcessing(); }};
}

void RecordingController::setDelegate(RecordingControllerDelegate* delegate)
{
    m_delegate = delegate;
    m_run.setDelegate(delegate);
}

void RecordingController::reloadSettings()
{
    ReentryGuard::Scope call(m_calls);
    m_shortcut.reloadSettings();
    m_route.configureUpload();
}

// MARK: retry

void RecordingController::retryTranscription(const QString& audioFile, const QString& historyEntryId)
{
    ReentryGuard::Scope call(m_calls);
    if (m_state != State::idle) {
        debugLog(QStringLiteral("Cannot retry while ") + rawValue(m_state));
        return;
    }
    // A cancel returns the state to idle while a retry goes on: its recording is not sent twice.
    if (m_retry.isRetrying(historyEntryId)) {
        debugLog(QStringLiteral("Retry of entry ") + historyEntryId + QStringLiteral(" already under way"));
        return;
    }
    const std::optional<QString> path = m_retry.recordingPath(audioFile);
    if (!path) {
        debugLog(QStringLiteral("Recording file not found: ") + audioFile);
        return;
    }
    setState(State::processing);
    const quint64 processing = m_stateChanges;
    m_route.configureUpload();
    // The route a new dictation would take now: a model that arrived since the failure is used.
    const SavedRecordingRetry::Route route{m_route.resolve() == Route::local, m_settings.localFallbackEnabled(),
                                           m_settings.llmFormattingEnabled()};
    m_retry.start(*path, historyEntryId, *m_transcriptionService, route, [this, processing] {
        // Only the processing this retry started ends here: a cancel or a new
        // dictation since then owns the state now.
        if (m_state == State::processing && m_stateChanges == processing)
            setState(State::idle);
        else
            debugLog(QStringLiteral("Retry ended while ") + rawValue(m_state) + QStringLiteral(" — state left as it is"));
    });
}
