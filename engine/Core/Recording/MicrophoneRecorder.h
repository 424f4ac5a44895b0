#pragma once
// The dictation's microphone: the real AudioRecorder, its reports going to
// the listener it is attached to. Open for subclasses that observe it (benchmarks).

#include "Core/Recording/AudioRecorder.h"
#include "Core/Recording/DictationRecorder.h"
#include "Helpers/Settings/AppSettings.h"

class MicrophoneRecorder : public DictationRecorder {
public:
    // Records from the microphone chosen in `settings`, found in `devices`.
    MicrophoneRecorder(AppSettings& settings, std::shared_ptr<AudioDeviceManager> devices, Scheduler& scheduler,
                 SoundServer& sound)
        : m_recorder(std::move(devices), scheduler, sound)
    {
        m_recorder.chosenDeviceUID = [&settings] { return settings.audioInputDeviceUID(); };
    }
    void attach(Listener listener) override { m_recorder.listener = std::move(listener); }
    void setChunkHandler(std::function<void(const QByteArray&)> handler) override
    {
        m_recorder.onAudioBuffer = std::move(handler);
    }
    void setLevelHandler(std::function<void(float)> handler) override { m_recorder.onLevel = std::move(handler); }
    bool isRecording() const override { return m_recorder.isRecording(); }
    void warmUp() override { m_recorder.warmUp(); }
    void startRecording() override { m_recorder.startRecording(); }
    void stopRecording() override { m_recorder.stopRecording(); }
    void cancelRecording() override { m_recorder.cancelRecording(); }
    std::optional<QString> activeDeviceName() const override { return m_recorder.activeDeviceName(); }

private:
    AudioRecorder m_recorder;
};
