#pragma once
// A stopped recording's way to its text, main thread: the recorder hands the
// audio over here once it has drained the device; the silence check; the
// DictationPipeline started with everything it uses; and the pipeline's
// outcome applied (the paste and the history entry, the no-speech and failure
// notices, the launcher's test answer). The controller arms it at the stop
// and hears back once, when the dictation's processing ends (`ended`): it
// returns to idle, then the run pastes or shows its notice and tells the
// delegate how the dictation ended.

#include "Core/Recording/RecordingError.h"
#include "Shared/LivenessToken.h"
#include "platform/Scheduler.h"
#include "platform/WindowSystem.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AppSettings;
class ClipboardHistory;
class DictationPipeline;
class DictationRecorder;
class DictationRoute;
struct DictationOutcome;
class LocalTranscriptionService;
class MenuBarPill;
class MetricsStore;
class ModelDownloadStatus;
class OutcomeFeedback;
class RecordingControllerDelegate;
class StreamHandOff;
class TestDictation;
class TextInserter;
class TextPaster;
class UsageTracker;

class DictationRun {
public:
    // What the controller fixes when it stops a recording.
    struct Stop {
        quint64 generation = 0; // the recording whose audio is awaited
        std::optional<std::int64_t> startedMs;
        float peakLevel = 0;
        std::optional<FrontmostApplication> target;
        // The launcher's test recording: answered, never pasted or kept.
        bool test = false;
    };

    struct Parts {
        StreamHandOff& handOff;
        DictationRecorder& recorder;
        const DictationRoute& route;
        AppSettings& settings;
        ClipboardHistory& history;
        MetricsStore& metrics;
        LocalTranscriptionService& onDevice;
        MenuBarPill& pill;
        OutcomeFeedback& feedback;
        TestDictation& test;
        TextPaster& paster;
        Scheduler& scheduler;
        UsageTracker& usage;
        const ModelDownloadStatus& modelDownload;
        // The processing ended: the controller returns to idle. With text going
        // out, `insert` runs once the controller is idle, and the tray and the
        // pill show idle after it (empty: no text).
        std::function<void(const std::function<void()>& insert)> ended;
    };

    explicit DictationRun(Parts parts);
    ~DictationRun();
    DictationRun(const DictationRun&) = delete;
    DictationRun& operator=(const DictationRun&) = delete;

    // The recording just stopped: its audio is the next one taken.
    void awaitAudio(Stop stop) { m_awaited = std::move(stop); }
    // No audio is awaited any more (the recording ended another way).
    void forgetAudio() { m_awaited.reset(); }
    bool awaitsAudio() const { return m_awaited.has_value(); }
    bool awaitsTestAudio() const { return m_awaited && m_awaited->test; }
    // The recorder's audio after it drained; dropped unless it is the awaited one.
    void handOver(const QByteArray& audio);

    // Cancels the dictation being transcribed; its recording goes when no recordings are kept.
    void cancel();
    // Cancels and waits for every pipeline; nothing is applied any more.
    void end();

    // Who hears how each dictation ended; not owned.
    void setDelegate(RecordingControllerDelegate* delegate) { m_delegate = delegate; }

    // The dictation being transcribed, until a newer one or a cancel replaces it.
    const DictationPipeline* current() const { return m_current.get(); }

private:
    // A recording too quiet to transcribe ends here.
    bool endIfSilent(const Stop& stop, qint64 audioBytes, const std::optional<QString>& savedFilename);
    void startPipeline(const Stop& stop, const QByteArray& wav, const QString& entryId,
                       const std::optional<QString>& savedFilename, qint64 audioBytes);
    bool isCurrent(const DictationPipeline& pipeline) const;
    void apply(const DictationOutcome& outcome);
    void deliver(const QString& text, bool formatted, std::optional<double> durationSeconds,
                 const std::optional<QString>& fallbackReason);

    Parts m_parts;
    RecordingControllerDelegate* m_delegate = nullptr;
    std::unique_ptr<TextInserter> m_textInserter;
    std::optional<Stop> m_awaited;
    std::optional<double> m_lastDuration;
    std::shared_ptr<DictationPipeline> m_current;
    // Every pipeline whose thread may still run, so the end can wait for it.
    std::vector<std::shared_ptr<DictationPipeline>> m_pipelines;
    // The pipelines' main-thread steps hold this weakly.
    LivenessToken m_alive;
};
