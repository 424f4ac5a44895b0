#pragma once
// The microphone's checks around a recording's start: the permission, asked
// for when nobody has answered yet, and a microphone that stays silent after
// the start, which ends the recording with a message.

#include "Core/Recording/RecordingError.h"
#include "Shared/LivenessToken.h"
#include "platform/Scheduler.h"

#include <chrono>
#include <functional>
#include <memory>

class AppSettings;
class DictationRecorder;
class FloatingIndicator;
class MicrophoneAuthorization;

class MicrophoneCheck {
public:
    // Virtual time the microphone has to answer after the start.
    static constexpr std::chrono::milliseconds kAnswerDelay{5000};

    struct Parts {
        Scheduler& scheduler;
        DictationRecorder& recorder;
        AppSettings& settings;
        FloatingIndicator& indicator;
        MicrophoneAuthorization& authorization;
        // The controller is recording.
        std::function<bool()> recording;
        // The permission was granted once asked for: the start is tried again.
        std::function<void()> restart;
        // The silent recording's stream and upload pipeline end.
        std::function<void()> endTranscription;
        std::function<void()> toIdle;
        std::function<void(const RecordingFailure&)> fail;
    };

    explicit MicrophoneCheck(Parts parts);
    MicrophoneCheck(const MicrophoneCheck&) = delete;
    MicrophoneCheck& operator=(const MicrophoneCheck&) = delete;

    // Whether the microphone may be used now. When not, it is asked for (the
    // start is tried again once granted) or the failure is reported.
    bool permitted();
    // The recording started: the microphone must answer in time.
    void arm();
    // The microphone answered, or the recording ended.
    void cancel() { m_timer.cancel(); }
    // Late answers (the permission, the timer) do nothing from here on.
    void detach();

private:
    void checkAnswered();

    Parts m_parts;
    ScopedTimer m_timer;
    LivenessToken m_alive;
};
