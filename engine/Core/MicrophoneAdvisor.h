#pragma once
// Advice about microphones, never a change of setting: a newly connected
// external microphone is named while the user relies on the system default,
// another connected microphone is suggested after a silent recording, and the
// device in use is written to the log at start.

#include "Helpers/AudioDeviceManager.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

class MicrophoneAdvisor {
public:
    // Over `devices` (nullptr: the sound server's list).
    explicit MicrophoneAdvisor(std::shared_ptr<AudioDeviceManager> devices = {});

    // "MacBook" or "Built-in" in any mix of capitals.
    static bool isBuiltIn(const QString& name);

    // Devices that appeared; `idle` says whether the controller is idle.
    void handleNewAudioDevices(const QList<AudioInputDevice>& newInputDevices, bool idle) const;
    // Another connected external microphone, or none.
    std::optional<QString> suggestAlternativeMic() const;
    void logAudioInputDevice() const;

private:
    std::shared_ptr<AudioDeviceManager> m_devices;
};
