#pragma once
// Transcribes saved recordings on this machine with one Whisper model kept in
// memory: loaded in the background at launch, dropped after half an hour
// without use, loaded again on demand. Runs go one at a time; each dictation's
// deadline counts from when it was asked for, also while it waits for the run
// before it, is fitted to this machine's measured pace, and moves on while the
// engine keeps making steps (OnDeviceTranscriptionDeadline). A run cut off by its deadline or given up by
// its caller is stopped, and the next starts once it has.
// The engine, the loading flag, the queue and the idle timer belong to the main thread.

#include "Core/OnDevice/LocalTranscriptionError.h"
#include "Core/OnDevice/OnDeviceTranscriptionDeadline.h"
#include "Core/OnDevice/SpeechEngine.h"
#include "Core/OnDevice/WhisperModelStore.h"
#include "Shared/LivenessToken.h"
#include "platform/Scheduler.h"

#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QThreadPool;

class LocalTranscriptionService {
public:
    static constexpr double kIdleTimeoutSeconds = 1800.0;
    // The least a run is given; more once the model's pace here is known.
    static constexpr std::chrono::milliseconds kTranscriptionDeadline = OnDeviceTranscriptionDeadline::kFloor;
    static constexpr const char* kEngineName = "LocalWhisper";
    // The thread that loads and runs the model, as the system lists it.
    static constexpr const char* kWorkerThreadName = "ondevice-model";

    // Creates a ready engine for a model name, downloading into the folder when needed.
    using EngineFactory = std::function<SpeechEngineLoad(const QString& modelName, const QString& downloadBase)>;
    // The `language` setting as stored ("en" when absent).
    using LanguageSource = std::function<QString()>;
    using Completion = std::function<void(const OnDeviceTranscriptionOutcome&)>;
    // Any thread: true once the caller no longer wants the answer (a cancelled
    // dictation). Its run stops at the engine's next check and is not waited for.
    using GivenUp = std::function<bool()>;

    // The Whisper model: downloaded into the folder when it is not there yet, then loaded.
    static SpeechEngineLoad loadWhisperEngine(const QString& modelName, const QString& downloadBase);
    // "<caches>/com.kestrelworks.orvane.engine/huggingface"
    static QString defaultDownloadBase();

    // `scheduler` runs the idle timer and the deadlines.
    LocalTranscriptionService(EngineFactory factory, LanguageSource language, QString downloadBase,
                              Scheduler& scheduler);
    ~LocalTranscriptionService();
    LocalTranscriptionService(const LocalTranscriptionService&) = delete;
    LocalTranscriptionService& operator=(const LocalTranscriptionService&) = delete;

    bool isReady() const { return m_speechEngine != nullptr; }
    bool isLoading() const { return m_isLoading; }
    const QString& modelName() const { return m_modelName; }
    const QString& modelDownloadBase() const { return m_modelDownloadBase; }
    double idleTimeout() const { return m_idleTimeout; }
    // The deadline a clip of this length gets now.
    std::chrono::milliseconds deadlineFor(double clipSeconds) const { return m_pace.deadlineFor(clipSeconds); }

    // Starts a background load unless an engine is loaded or loading. Main thread.
    void preload();
    // Transcribes the WAV at `audioPath`; `completion` runs once, on the main
    // thread (or never, once `givenUp` says so).
    void transcribe(const QString& audioPath, Completion completion, GivenUp givenUp = {});
    // At exit: lets the load or run under way end (a download removes its
    // partial file); false when it did not within `ms`.
    bool finishWork(int ms);

private:
    struct Race;
    void runTranscription(const QString& audioPath, Completion completion, GivenUp givenUp);
    void startNext();
    void startRun(const std::shared_ptr<Race>& race);
    void armDeadline(const std::shared_ptr<Race>& race, std::chrono::milliseconds limit);
    void timeOut(const std::shared_ptr<Race>& race);
    void finishRun(const std::shared_ptr<Race>& race, const OnDeviceTranscriptionOutcome& outcome, bool claimed);
    void engineLoaded(const std::shared_ptr<SpeechEngine>& engine);
    void setLoading(bool loading);
    void resetIdleTimer();
    void unloadModel();
    std::function<void(std::function<void(LocalTranscriptionService&)>)> onMainIfAlive();
    void onWorker(std::function<void()> work);

    std::shared_ptr<SpeechEngine> m_speechEngine;
    bool m_isLoading = false;
    QString m_modelName = WhisperModelStore::modelInUse();
    ScopedTimer m_idleTimer;
    double m_idleTimeout = kIdleTimeoutSeconds;
    QString m_modelDownloadBase;

    EngineFactory m_factory;
    LanguageSource m_language;
    Scheduler& m_scheduler;
    // Transcriptions still running, abandoned when the service goes. Main thread.
    std::vector<std::weak_ptr<Race>> m_races;
    // A run is on the engine (until its worker has returned, also when abandoned).
    bool m_running = false;
    // Asked for, not started yet; each with its deadline already running.
    std::deque<std::shared_ptr<Race>> m_waiting;
    OnDeviceTranscriptionDeadline m_pace;
    // Timers and background completions reach the service only while it lives.
    LivenessToken m_alive;
    // Loads and transcriptions run on one thread: the decoder's thread runtime
    // keeps a team of workers per calling thread, and a new thread per run left
    // the last run's team alive beside the new one.
    QThreadPool* m_worker = nullptr;
};
