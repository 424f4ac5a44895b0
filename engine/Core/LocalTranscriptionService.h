#pragma once
// Transcribes saved recordings on this machine with one Whisper model kept in
// memory: loaded in the background at launch, dropped after half an hour
// without use, loaded again on demand, each transcription bounded to 7 s.
// The engine, the loading flag and the idle timer belong to the main thread.

#include "Core/LocalTranscriptionError.h"
#include "Core/SpeechEngine.h"
#include "platform/Scheduler.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class LocalTranscriptionService {
public:
    static constexpr double kIdleTimeoutSeconds = 1800.0;
    static constexpr std::chrono::milliseconds kTranscriptionDeadline{7000};
    static constexpr const char* kEngineName = "LocalWhisper";

    // Creates a ready engine for a model name, downloading into the folder when needed.
    using EngineFactory = std::function<SpeechEngineLoad(const QString& modelName, const QString& downloadBase)>;
    // The `language` setting as stored ("en" when absent).
    using LanguageSource = std::function<QString()>;
    using Completion = std::function<void(const LocalTranscriptionOutcome&)>;

    // The Whisper model: downloaded into the folder when it is not there yet, then loaded.
    static SpeechEngineLoad loadWhisperEngine(const QString& modelName, const QString& downloadBase);
    // "<caches>/com.kestrelworks.orvane.engine/huggingface"
    static QString defaultDownloadBase();

    // `scheduler` null means Scheduler::shared() at each use.
    LocalTranscriptionService(EngineFactory factory, LanguageSource language, QString downloadBase,
                              Scheduler* scheduler = nullptr);
    ~LocalTranscriptionService();
    LocalTranscriptionService(const LocalTranscriptionService&) = delete;
    LocalTranscriptionService& operator=(const LocalTranscriptionService&) = delete;

    bool isReady() const { return m_speechEngine != nullptr; }
    bool isLoading() const { return m_isLoading; }
    const QString& modelName() const { return m_modelName; }
    const QString& modelDownloadBase() const { return m_modelDownloadBase; }
    double idleTimeout() const { return m_idleTimeout; }

    // Starts a background load unless an engine is loaded or loading. Main thread.
    void preload();
    // Transcribes the WAV at `audioPath`; `completion` runs once, on the main thread.
    void transcribe(const QString& audioPath, Completion completion);

private:
    struct Race;
    void runTranscription(const QString& audioPath, Completion completion);
    void resetIdleTimer();
    void unloadModel();
    Scheduler& scheduler() const;
    std::function<void(std::function<void(LocalTranscriptionService&)>)> onMainIfAlive();

    std::shared_ptr<SpeechEngine> m_speechEngine;
    bool m_isLoading = false;
    QString m_modelName = QStringLiteral("openai_whisper-small");
    ScopedTimer m_idleTimer;
    double m_idleTimeout = kIdleTimeoutSeconds;
    QString m_modelDownloadBase;

    EngineFactory m_factory;
    LanguageSource m_language;
    Scheduler* m_scheduler = nullptr;
    // Transcriptions still running, abandoned when the service goes. Main thread.
    std::vector<std::weak_ptr<Race>> m_races;
    // Timers and background completions hold the service weakly through this.
    std::shared_ptr<LocalTranscriptionService*> m_self;
};
