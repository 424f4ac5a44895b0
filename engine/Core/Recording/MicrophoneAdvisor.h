#pragma once
// Advice about microphones, never a change of setting: a newly connected
// external microphone is named while the user relies on the system default,
// another connected microphone is suggested after a silent recording, and the
// device in use is written to the log at start.

#include "Helpers/Devices/AudioDeviceManager.h"

class AppSettings;
class FloatingIndicator;

#include <QList>
#include <QString>
#include <memory>
#include <optional>

class MicrophoneAdvisor {
public:
    // Over `devices`, the chosen microphone
    // in `settings`; suggestions show on `indicator`.
    MicrophoneAdvisor(std::shared_ptr<AudioDeviceManager> devices, AppSettings& settings, FloatingIndicator& indicator);

    // "MacBook" or "Built-in" in any mix of capitals.
    static bool isBuiltIn(const QString& name);

    // Devices that appeared; `idle` says whether the controller is idle.
    void handleNewAudioDevices(const QList<AudioInputDevice>& newInputDevices, bool idle) const;
    // Another connected external microphone, or none: never the one in use
    // (the chosen one, else the default input, and `inUseName` when known).
    std::optional<QString> suggestAlternativeMic(const std::optional<QString>& inUseName = std::nullopt) const;
    void logAudioInputDevice() const;

private:
    std::shared_ptr<AudioDeviceManager> m_devices;
    AppSettings& m_settings;
    FloatingIndicator& m_indicator;
};
