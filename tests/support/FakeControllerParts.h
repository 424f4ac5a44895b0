#pragma once
// Stand-ins for the recording controller's microphone and stream: the
// test decides what is captured, when the audio is handed over and how the
// stream answers.

#include "Core/Recording/DictationRecorder.h"
#include "Core/Stream/DictationStream.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

class FakeRecorder : public DictationRecorder {
public:
    Listener listener;
    std::function<void(const QByteArray&)> chunkHandler;
    bool recording = false;
    bool failOnStart = false;
    // Keeps the audio of a stop until deliver() (the real recorder hands it over later).
    bool holdAudio = false;
    std::function<void(float)> levelHandler;
    int starts = 0, stops = 0, cancels = 0;
    QByteArray captured;

    void attach(Listener l) override { listener = std::move(l); }
    void setChunkHandler(std::function<void(const QByteArray&)> h) override { chunkHandler = std::move(h); }
    void setLevelHandler(std::function<void(float)> h) override { levelHandler = std::move(h); }
    // A level as the device's delivery reports it.
    void feedLevel(float level)
    {
        if (levelHandler)
            levelHandler(level);
    }
    bool isRecording() const override { return recording; }
    void warmUp() override {}
    void startRecording() override
    {
        ++starts;
        if (failOnStart) {
            listener.failed(AudioRecorderError{AudioRecorderError::Kind::recordingFailed, {}});
            return;
        }
        recording = true;
        captured.clear();
        listener.started();
    }
    void stopRecording() override
    {
        ++stops;
        recording = false;
        if (!holdAudio)
            listener.stopped(captured);
    }
    void cancelRecording() override
    {
        ++cancels;
        recording = false;
    }
    std::optional<QString> deviceName;
    std::optional<QString> activeDeviceName() const override { return deviceName; }

    void capture(const QByteArray& chunk)
    {
        captured += chunk;
        if (chunkHandler)
            chunkHandler(chunk);
    }
    // A held hand-over arriving late.
    void deliver(const QByteArray& audio) { listener.stopped(audio); }
};

class FakeStream : public DictationStream {
public:
    struct Connection {
        QString proxyUrl, token, deviceId, language;
        QMap<QString, QString> context;
        RealtimeTranscriptionService::ConnectCompletion completion;
    };
    std::vector<Connection> connections;
    QList<QByteArray> sent;
    std::atomic<int> disconnects{0}; // also from the pipeline's thread

    void connect(const QString& url, const QString& token, const QString& deviceId, const QString& language,
                 const QMap<QString, QString>& context, RealtimeTranscriptionService::ConnectCompletion c) override
    {
        connections.push_back({url, token, deviceId, language, context, std::move(c)});
    }
    void sendAudio(const QByteArray& chunk) override { sent << chunk; }
    // The commit's answer, given at once; none: the commit waits for answerCommit().
    std::optional<std::variant<ScribeResult, RealtimeTranscriptionService::Error>> commitAnswer;
    // Runs as each commit is sent, on the sender's thread.
    std::function<void()> onCommit;
    void commitAndWaitForResult(std::optional<double>, RealtimeTranscriptionService::ResultCompletion c) override
    {
        if (onCommit)
            onCommit();
        std::unique_lock lock(m_mutex);
        ++m_commitCount;
        if (commitAnswer) {
            const auto answer = *commitAnswer;
            lock.unlock();
            c(answer);
            return;
        }
        m_pendingCommits.push_back(std::move(c));
    }
    int commitCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_commitCount;
    }
    // Answers the oldest waiting commit; false when none is waiting.
    bool answerCommit(const std::variant<ScribeResult, RealtimeTranscriptionService::Error>& answer)
    {
        std::unique_lock lock(m_mutex);
        if (m_pendingCommits.empty())
            return false;
        auto c = std::move(m_pendingCommits.front());
        m_pendingCommits.erase(m_pendingCommits.begin());
        lock.unlock();
        c(answer);
        return true;
    }
    void disconnect() override { ++disconnects; }

private:
    mutable std::mutex m_mutex;
    int m_commitCount = 0;
    std::vector<RealtimeTranscriptionService::ResultCompletion> m_pendingCommits;
};
