#pragma once
// Questions about microphones, answered from the sound server's device list
// (kept in memory by the server connection: cheap enough to poll).
// Stateless: any thread, any instance.

#include "Helpers/AudioInputDevice.h"

#include <optional>

class AudioDeviceManager {
public:
    virtual ~AudioDeviceManager() = default;

    // "System Default" first, then every microphone (sources that record an output are left out).
    virtual QList<AudioInputDevice> getInputDevices() const;
    // The same list without the log line, for frequent polling.
    virtual QList<AudioInputDevice> currentInputDevices() const;
    // The device with this id, inputs first, then outputs; none for the empty id.
    // Its id is what to record from: for an output, the source that records it.
    virtual std::optional<AudioInputDevice> getDeviceID(const QString& uid) const;
    virtual std::optional<QString> getDeviceName(const QString& uid) const;
    virtual std::optional<QString> getDefaultInputDeviceName() const;

    static QString systemDefaultName() { return QStringLiteral("System Default"); }
};
