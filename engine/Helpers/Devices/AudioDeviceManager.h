#pragma once
// Questions about microphones, answered from the sound server's device list
// (kept in memory by the server connection, which also says when it changes).
// Stateless: any thread, any instance.

#include "Helpers/Devices/AudioInputDevice.h"

#include <functional>
#include <memory>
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

    // Runs `changed` (on any thread) whenever the list may have changed, for
    // as long as the result is kept.
    virtual std::shared_ptr<void> watchChanges(std::function<void()> changed) const;
    // False while changes cannot arrive by themselves (no sound server yet):
    // a watcher then asks again now and then.
    virtual bool changesArrive() const;
    // True when, without a server, its arrival will still be told as a
    // change: a watcher then asks only a few times and then waits.
    virtual bool arrivalTold() const;

    static QString systemDefaultName() { return QStringLiteral("System Default"); }
};
