#pragma once
// The engine's one dictation controller: the state machine (idle, recording,
// processing) that turns the shortcut, the pill and the popover into
// recordings, and the wiring of its parts. The recorder and the stream
// report through their own seams (DictationRecorder.h, DictationStream.h); a
// stopped recording's audio goes from the recorder to the DictationRun, which
// runs its pipeline and applies the outcome, and tells the controller once,
// when the processing ends.
//
// Its files: RecordingControllerParts.h (what it is built from),
// RecordingController.cpp (construction and wiring) and
// RecordingControllerStates.cpp (the states, start, stop, cancel, the test
// recording's states and the recorder's reports). Its parts: DictationShortcut
// (the shortcut's listener and what its presses mean), DictationRun (a stopped
// recording's pipeline and outcome), DictationRoute (the route and the
// stream's opening), MicrophoneCheck (the permission and a silent microphone),
// OutcomeFeedback (the messages of a dictation without text), RecordingRetry
// (a saved recording transcribed again), TestDictation (the launcher's test
// dictation: its start, stop and answers) and choosePasteTarget (PasteTarget.h).

#include "Core/Common/RecordingState.h"
#include "Core/Common/TranscriptionRules.h"
#include "Core/Route/DictationRoute.h"
#include "Core/Dictation/DictationRun.h"
#include "Core/Dictation/OutcomeFeedback.h"
#include "Core/Dictation/RecordingControllerDelegate.h"
#include "Core/Dictation/RecordingControllerInterface.h"
#include "Core/Dictation/RecordingControllerParts.h"
#include "Core/Dictation/RecordingRetry.h"
#include "Core/Dictation/ReentryGuard.h"
#include "Core/Launcher/TestDictation.h"
#include "Core/Recording/AudioRecorder.h"
#include "Core/Recording/CaptureLevels.h"
#include "Core/Recording/DictationRecorder.h"
#include "Core/Recording/MicrophoneCheck.h"
#include "Core/Recording/RecordingError.h"
#include "Core/Shortcut/DictationCommands.h"
#include "Core/Shortcut/DictationShortcut.h"
#include "Core/Shortcut/HotkeyManager.h"
#include "Core/Stream/DictationStream.h"
#include "Core/Stream/StreamHandOff.h"
#include "Core/Upload/TranscriptionService.h"
#include "Shared/LivenessToken.h"
#include "platform/Scheduler.h"
#include "platform/TaskGroup.h"
#include "platform/WindowSystem.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class AppSettings;
class AudioDeviceMonitor;
class ClipboardHistory;
class DictationPipeline;
class FloatingIndicator;
class LocalTranscriptionService;
class MenuBarPill;
class MetricsStore;
class TextPaster;

class RecordingController : public RecordingControllerInterface, public DictationCommands {
public:
    using State = RecordingState;

    static constexpr std::chrono::milliseconds kMinimumHold = DictationShortcut::kMinimumHold;
    static constexpr double kCancelledNoticeSeconds = 1.5;

    // Phrases the speech model makes up from near-silence.
    static const QSet<QString>& whisperHallucinations() { return TranscriptionRules::hallucinations(); }

    using Parts = RecordingControllerParts;

    explicit RecordingController(Parts parts);
    ~RecordingController() override;
    RecordingController(const RecordingController&) = delete;
    RecordingController& operator=(const RecordingController&) = delete;

    // Who hears how each dictation ended; not owned.
    void setDelegate(RecordingControllerDelegate* delegate);
    bool isShortcutTestMode() const { return m_shortcut.isShortcutTestMode(); }
    bool isTestModeArmed() const { return m_shortcut.isTestModeArmed(); }

    State state() const override { return m_state; }
    bool isTestMode() const override { return m_test.isActive(); }
    std::optional<FrontmostApplication> targetApp() const { return m_targetApp; }
    float peakAudioLevel() const { return m_levels->peak; }
    HotkeyManager& hotkeyManager() { return m_hotkeyManager; }
    TranscriptionService& transcriptionService() { return *m_transcriptionService; }
    bool isRealtimeActive() const { return m_handOff.isRealtimeActive(); }
    int pendingChunkCount() const { return m_handOff.pendingChunkCount(); }
    // The dictation being transcribed, until a newer one or a cancel replaces it.
    const DictationPipeline* transcriptionTask() const { return m_run.current(); }

    // RecordingControllerInterface
    bool startListening() override { return m_shortcut.startListening(); }
    void stopListening() override { m_shortcut.stopListening(); }
    void setSuppressShortcutForRecorder(bool value) override { m_hotkeyManager.setSuppressForRecorder(value); }
    bool holdsShortcutCombination(quint16 keyCode, quint64 modifiers) const override
    {
        return m_hotkeyManager.holdsCombination(keyCode, modifiers);
    }
    void startRecording() override;
    void stopRecording() override;
    void reloadSettings() override;
    void retryTranscription(const QString& audioFile, const QString& historyEntryId) override;

    void toggleRecording() override;
    void cancelRecording() override;

    // How many times the controller was called into from outside its own
    // calls (its users and its parts); a dictation's way through it is checked by this.
    quint64 outsideCalls() const { return m_calls.outsideCalls(); }

    // How long the current recording has run; none before its start.
    std::optional<std::int64_t> recordingElapsedMs() const override;

    // The recorder's reports (main thread); its audio goes straight to the DictationRun.
    void audioRecorderDidStartRecording();
    void audioRecorderDidFail(const AudioRecorderError& error);
    void audioRecorderDidReachMaxDuration(const QByteArray& audioData);

    // The launcher's test recording.
    void startTestRecording() override
    {
        ReentryGuard::Scope call(m_calls);
        m_test.startRecording();
    }
    void stopTestRecording() override
    {
        ReentryGuard::Scope call(m_calls);
        m_test.stopRecording();
    }
    void prewarmForOnboarding() override { m_test.prewarm(); }
    void setShortcutTestMode(bool on) override { m_shortcut.setShortcutTestMode(on); }
    void setTestModeArmed(bool on) override;

private:
    using Route = TranscriptionRules::ResolvedTranscriptionMode;

    // Construction and wiring (RecordingController.cpp).
    void setupComponents();

    // The states (RecordingControllerStates.cpp).
    void setState(State state);
    // The state itself: what the controller's own checks and the awaited audio go by.
    void enterState(State state);
    // The state on the tray, the pill and the indicator, and the Escape grab.
    void showState();
    // Shows the state unless another was entered since `stateChange`.
    void showStateOf(quint64 stateChange);
    void updateUIForState();
    void beginRecording();
    // Ends the stream and the upload pipeline of a recording that failed.
    void endTranscription();
    void reportFailure(const RecordingFailure& error);
    // The recording just stopped: the run takes its audio next.
    void awaitHandOver(bool test);
    // Stops the recording into processing: its audio and the stream's commit
    // are handed over before the state is shown.
    void stopForProcessing(bool test);
    // The test recording's side of the states (TestDictation runs its start and stop).
    TestDictation::Recording testRecording();
    void enterTestRecording();
    void stopTestForProcessing();

    Route resolveTranscriptionMode() const { return m_route.resolve(); }

    // The stopped recording's processing ended: back to idle (the run pastes
    // and tells the delegate after). `insert` runs in the idle state, before
    // the state is shown.
    void dictationEnded(const std::function<void()>& insert);

    RecordingControllerDelegate* m_delegate = nullptr;
    MenuBarPill& m_pill;
    FloatingIndicator& m_indicator;
    AppSettings& m_settings;
    std::unique_ptr<DictationRecorder> m_recorder;
    std::unique_ptr<TranscriptionService> m_transcriptionService;
    HotkeyManager m_hotkeyManager;
    std::unique_ptr<DictationStream> m_realtimeService;
    // The newest recording's stream, upload client and queued audio.
    StreamHandOff m_handOff;
    DictationRoute m_route;
    Scheduler& m_scheduler;
    std::function<void()> m_playStartSound;
    std::function<void()> m_playAlertSound;
    // Background work on the controller's parts; waited for before they go.
    TaskGroup m_tasks;
    OutcomeFeedback m_feedback;
    RecordingRetry m_retry;
    TestDictation m_test;
    MicrophoneCheck m_microphone;
    AudioDeviceMonitor& m_deviceMonitor;
    WindowSystem& m_windows;
    DictationRun m_run;
    DictationShortcut m_shortcut;

    State m_state = State::idle;
    // Counts state changes: late work ends only a state it set itself.
    quint64 m_stateChanges = 0;
    std::optional<FrontmostApplication> m_targetApp;

    std::shared_ptr<CaptureLevels> m_levels = std::make_shared<CaptureLevels>();
    std::optional<std::int64_t> m_recordingStartMs;

    ReentryGuard m_calls;
    // The stop's queued showing of its state holds this.
    LivenessToken m_alive;
};
