#pragma once
// The microphone as the dictation controller drives it. Its reports go to the
// listener it is attached to, on the main thread.

#include "Core/Recording/AudioRecorder.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

class DictationRecorder {
public:
    // What the recorder reports; main thread.
    using Listener = AudioRecorderListener;

    virtual ~DictationRecorder() = default;
    virtual void attach(Listener listener) = 0;
    virtual void setChunkHandler(std::function<void(const QByteArray&)> handler) = 0;
    // The live level, on the capture thread as the audio arrives (about every
    // 50 ms): the meter follows the microphone without waking the main thread.
    virtual void setLevelHandler(std::function<void(float level)> handler) = 0;
    virtual bool isRecording() const = 0;
    virtual void warmUp() = 0;
    virtual void startRecording() = 0;
    virtual void stopRecording() = 0;
    virtual void cancelRecording() = 0;
    // The name of the microphone in use; none when it has none.
    virtual std::optional<QString> activeDeviceName() const { return std::nullopt; }
};
