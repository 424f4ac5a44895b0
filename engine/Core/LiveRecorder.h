#pragma once
// The controller's microphone: the real AudioRecorder with its reports passed
// on to the controller. Open for subclasses that observe it (benchmarks).

#include "Core/AudioRecorder.h"
#include "Core/RecordingController.h"

class LiveRecorder : public RecordingController::Recorder, private AudioRecorderDelegate {
public:
    void attach(RecordingController& controller) override
    {
        m_controller = &controller;
        m_recorder.delegate = this;
    }
    void setChunkHandler(std::function<void(const QByteArray&)> handler) override
    {
        m_recorder.onAudioBuffer = std::move(handler);
    }
    bool isRecording() const override { return m_recorder.isRecording(); }
    void warmUp() override { m_recorder.warmUp(); }
    void startRecording() override { m_recorder.startRecording(); }
    void stopRecording() override { m_recorder.stopRecording(); }
    void cancelRecording() override { m_recorder.cancelRecording(); }
    float currentAudioLevel() const override { return m_recorder.currentAudioLevel(); }
    std::optional<QString> activeDeviceName() const override { return m_recorder.activeDeviceName(); }

private:
    void audioRecorderDidStartRecording(AudioRecorder&) override { m_controller->audioRecorderDidStartRecording(); }
    void audioRecorderDidStopRecording(AudioRecorder&, const QByteArray& data) override
    {
        m_controller->audioRecorderDidStopRecording(data);
    }
    void audioRecorderDidFail(AudioRecorder&, const AudioRecorderError& error) override
    {
        m_controller->audioRecorderDidFail(error);
    }
    void audioRecorderDidReachMaxDuration(AudioRecorder&, const QByteArray& data) override
    {
        m_controller->audioRecorderDidReachMaxDuration(data);
    }

    AudioRecorder m_recorder;
    RecordingController* m_controller = nullptr;
};
