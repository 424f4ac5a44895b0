#pragma once
// A scripted SpeechEngine and engine factory for the local transcription
// service's rules. Calls can be held at a gate so a test decides when (in
// virtual time) the engine answers.

#include "Core/OnDevice/SpeechEngine.h"

#include <QString>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// A one-shot latch: wait() blocks until open() (or returns at once if opened).
class TestGate {
public:
    void open();
    void wait();
    bool waitFor(int milliseconds);

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

class FakeSpeechEngine : public SpeechEngine {
public:
    // What the next transcriptions return; an engine error when `error` is set.
    void setResult(SpeechTranscription result);
    void setSegments(const std::vector<QString>& texts);
    // Later transcriptions wait for the returned gate before answering.
    std::shared_ptr<TestGate> holdNext();
    // From now on a held call whose caller gives up stops waiting and answers
    // "cancelled", as the real engine stops computing.
    void stopWhenAbandoned();
    // The calls inside transcribe() now report a step, as the real engine does
    // for each window it encodes and each token it decodes.
    void step();
    // What warmUp() reports (none by default).
    void setWarmUp(std::optional<SpeechPace> pace);
    std::optional<SpeechPace> warmUp() const override;

    SpeechTranscription transcribe(const std::vector<float>& samples, const SpeechDecodingOptions& options,
                                   const AbortCheck& shouldAbort = {}) override;

    int callCount() const;
    std::vector<SpeechDecodingOptions> optionsSeen() const;
    // Calls that have returned (their result may still be dropped by the caller).
    int finishedCount() const;
    // Whether the abort check said "stop" when the last call returned.
    bool lastCallAbandoned() const;
    // Calls inside transcribe() right now, and the most ever at once.
    int running() const;
    int mostAtOnce() const;

private:
    mutable std::mutex m_mutex;
    SpeechTranscription m_result;
    std::shared_ptr<TestGate> m_gate;
    std::vector<SpeechDecodingOptions> m_options;
    int m_finished = 0;
    bool m_lastAbandoned = false;
    std::optional<SpeechPace> m_warmUp;
    int m_running = 0;
    int m_mostAtOnce = 0;
    bool m_stopWhenAbandoned = false;
    std::vector<std::pair<int, std::function<void()>>> m_progress; // of the calls running now, by call number
    int m_calls = 0;
};

// Counts engine creations; answers with a scripted engine or error, optionally held at a gate.
class FakeEngineFactory {
public:
    std::shared_ptr<FakeSpeechEngine> engine = std::make_shared<FakeSpeechEngine>();
    void failWith(const QString& error);
    void succeed();
    std::shared_ptr<TestGate> holdNext();

    SpeechEngineLoad create(const QString& modelName, const QString& downloadBase);
    int createCount() const;
    QString lastModelName() const;
    QString lastDownloadBase() const;

private:
    mutable std::mutex m_mutex;
    QString m_error;
    std::shared_ptr<TestGate> m_gate;
    int m_count = 0;
    QString m_modelName;
    QString m_downloadBase;
};
