#pragma once
// What the shortcut may ask of the dictation: the commands the pill and the
// popover use, and the little it must know to choose one.

#include "Core/Common/RecordingState.h"

#include <cstdint>
#include <optional>

class DictationCommands {
public:
    virtual ~DictationCommands() = default;
    virtual RecordingState state() const = 0;
    // How long the current recording has run; none before its start.
    virtual std::optional<std::int64_t> recordingElapsedMs() const = 0;
    // The recording running is the launcher's test recording.
    virtual bool isTestMode() const = 0;
    virtual void toggleRecording() = 0;
    virtual void stopRecording() = 0;
    virtual void cancelRecording() = 0;
    virtual void startTestRecording() = 0;
    virtual void stopTestRecording() = 0;
};
