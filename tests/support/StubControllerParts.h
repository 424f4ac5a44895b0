#pragma once
// A recorder and a stream for recording-controller tests that need neither
// sound nor a proxy stream: the recorder records nothing and reports at once,
// the stream's openings wait for the test to answer them (from any thread).

#include "Core/Recording/DictationRecorder.h"
#include "Core/Stream/DictationStream.h"
#include "Helpers/Devices/AudioDeviceManager.h"
#include "support/WaitUntil.h"

#include <mutex>
#include <vector>

class StubRecorder : public DictationRecorder {
public:
    Listener listener;
    bool recording = false;
    QByteArray audio; // handed over at the stop
    void attach(Listener l) override { listener = std::move(l); }
    void setChunkHandler(std::function<void(const QByteArray&)>) override {}
    bool isRecording() const override { return recording; }
    void warmUp() override {}
    void startRecording() override
    {
        recording = true;
        listener.started();
    }
    void stopRecording() override
    {
        recording = false;
        listener.stopped(audio);
    }
    void cancelRecording() override { recording = false; }
    void setLevelHandler(std::function<void(float)>) override {}
};

class StubStream : public DictationStream {
public:
    struct Opening {
        QString url, token, deviceId, language;
        QMap<QString, QString> context;
    };
    void connect(const QString& url, const QString& token, const QString& deviceId, const QString& language,
                 const QMap<QString, QString>& context, RealtimeTranscriptionService::ConnectCompletion c) override
    {
        std::lock_guard lock(mutex);
        openings.push_back({url, token, deviceId, language, context});
        pending = std::move(c);
    }
    void sendAudio(const QByteArray&) override
    {
        std::lock_guard lock(mutex);
        ++audio;
    }
    void commitAndWaitForResult(std::optional<double>, RealtimeTranscriptionService::ResultCompletion) override {}
    void disconnect() override
    {
        std::lock_guard lock(mutex);
        ++disconnects;
    }
    void setOnCommittedTranscript(RealtimeTranscriptionService::TranscriptCallback callback) override
    {
        std::lock_guard lock(mutex);
        committed = std::move(callback);
    }
    // What the proxy would report while the user speaks.
    void commit(const QString& transcript)
    {
        RealtimeTranscriptionService::TranscriptCallback c;
        {
            std::lock_guard lock(mutex);
            c = committed;
        }
        if (c)
            c(transcript);
    }
    // Answers the newest opening once it was asked for; false when none came.
    bool answer(std::optional<RealtimeTranscriptionService::Error> error)
    {
        if (!waitUntil([&] {
                std::lock_guard lock(mutex);
                return bool(pending);
            }))
            return false;
        RealtimeTranscriptionService::ConnectCompletion c;
        {
            std::lock_guard lock(mutex);
            c = std::exchange(pending, nullptr);
        }
        c(error);
        return true;
    }

    std::mutex mutex;
    std::vector<Opening> openings;
    RealtimeTranscriptionService::ConnectCompletion pending;
    RealtimeTranscriptionService::TranscriptCallback committed;
    int audio = 0;
    int disconnects = 0;
};

// A device list the test writes, for orders and names a sound server does
// not promise. Its changes reach a watcher when the test calls tellChanged().
class ListedDevices : public AudioDeviceManager {
public:
    QList<AudioInputDevice> list{{QString(), QStringLiteral("System Default")}};
    // False: as with no sound server, changes cannot arrive by themselves.
    bool arrive = true;
    // True: as with a server's socket watched for, its arrival will be told.
    bool tellsArrival = false;
    // How often the list was asked for.
    mutable int asked = 0;

    // The default input's name when set; else the sound server's answer.
    std::optional<QString> defaultName;

    QList<AudioInputDevice> getInputDevices() const override { return list; }
    std::optional<QString> getDefaultInputDeviceName() const override
    {
        return defaultName ? defaultName : AudioDeviceManager::getDefaultInputDeviceName();
    }
    QList<AudioInputDevice> currentInputDevices() const override
    {
        ++asked;
        return list;
    }
    std::shared_ptr<void> watchChanges(std::function<void()> changed) const override
    {
        auto watch = std::make_shared<int>(0);
        m_watch = watch;
        m_changed = std::move(changed);
        return watch;
    }
    bool changesArrive() const override { return arrive; }
    bool arrivalTold() const override { return tellsArrival; }
    bool isWatched() const { return !m_watch.expired(); }
    void tellChanged() const
    {
        if (isWatched())
            m_changed();
    }

private:
    mutable std::weak_ptr<void> m_watch;
    mutable std::function<void()> m_changed;
};
