#include "Helpers/AudioDeviceManager.h"

#include "Helpers/DebugLog.h"

#include <QMediaDevices>

QList<AudioInputDevice> AudioDeviceManager::currentInputDevices() const
{
    QList<AudioInputDevice> result{{QString(), systemDefaultName()}};
    for (const QAudioDevice& device : QMediaDevices::audioInputs()) {
        if (device.maximumChannelCount() < 1)
            continue;
        if (auto info = getDeviceInfo(device))
            result.append(*info);
    }
    return result;
}

QList<AudioInputDevice> AudioDeviceManager::getInputDevices() const
{
    const QList<AudioInputDevice> result = currentInputDevices();
    debugLog(
        QStringLiteral("Found %1 audio input devices (including System Default)").arg(result.size()));
    return result;
}

std::optional<QAudioDevice> AudioDeviceManager::getDeviceID(const QString& uid) const
{
    if (uid.isEmpty())
        return std::nullopt;
    const QByteArray id = uid.toUtf8();
    for (const auto& list : {QMediaDevices::audioInputs(), QMediaDevices::audioOutputs()}) {
        for (const QAudioDevice& device : list) {
            if (device.id() == id)
                return device;
        }
    }
    return std::nullopt;
}

std::optional<QString> AudioDeviceManager::getDeviceName(const QString& uid) const
{
    const auto device = getDeviceID(uid);
    if (!device)
        return std::nullopt;
    const auto info = getDeviceInfo(*device);
    return info ? std::optional<QString>(info->name) : std::nullopt;
}

std::optional<QString> AudioDeviceManager::getDefaultInputDeviceName() const
{
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        return std::nullopt;
    const auto info = getDeviceInfo(device);
    return info ? std::optional<QString>(info->name) : std::nullopt;
}

std::optional<AudioInputDevice> AudioDeviceManager::getDeviceInfo(const QAudioDevice& device)
{
    if (device.isNull() || device.id().isEmpty())
        return std::nullopt;
    return AudioInputDevice{QString::fromUtf8(device.id()), device.description()};
}
