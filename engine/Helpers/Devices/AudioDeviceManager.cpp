#include "Helpers/Devices/AudioDeviceManager.h"

#include "Helpers/Base/DebugLog.h"
#include "platform/SoundServer.h"

QList<AudioInputDevice> AudioDeviceManager::currentInputDevices() const
{
    QList<AudioInputDevice> result{{QString(), systemDefaultName()}};
    for (const auto& source : SoundServer::shared().sources()) {
        if (!source.isMonitor && !source.name.isEmpty())
            result.append({source.name, source.description});
    }
    return result;
}

std::shared_ptr<void> AudioDeviceManager::watchChanges(std::function<void()> changed) const
{
    const int id = SoundServer::shared().watchSources(std::move(changed));
    return std::shared_ptr<void>(nullptr, [id](void*) { SoundServer::shared().unwatchSources(id); });
}

bool AudioDeviceManager::changesArrive() const
{
    return SoundServer::shared().isConnected();
}

bool AudioDeviceManager::arrivalTold() const
{
    return SoundServer::shared().arrivalTold();
}

QList<AudioInputDevice> AudioDeviceManager::getInputDevices() const
{
    const QList<AudioInputDevice> result = currentInputDevices();
    debugLog(
        QStringLiteral("Found %1 audio input devices (including System Default)").arg(result.size()));
    return result;
}

std::optional<AudioInputDevice> AudioDeviceManager::getDeviceID(const QString& uid) const
{
    if (uid.isEmpty())
        return std::nullopt;
    SoundServer& server = SoundServer::shared();
    for (const auto& source : server.sources()) {
        if (source.name == uid)
            return AudioInputDevice{source.name, source.description};
    }
    for (const auto& sink : server.sinks()) {
        if (sink.name == uid && !sink.monitorSource.isEmpty())
            return AudioInputDevice{sink.monitorSource, sink.description};
    }
    return std::nullopt;
}

std::optional<QString> AudioDeviceManager::getDeviceName(const QString& uid) const
{
    const auto device = getDeviceID(uid);
    return device ? std::optional<QString>(device->name) : std::nullopt;
}

std::optional<QString> AudioDeviceManager::getDefaultInputDeviceName() const
{
    const auto device = SoundServer::shared().defaultSource();
    return device ? std::optional<QString>(device->description) : std::nullopt;
}
