/*
 * Gives microphone advice from the device manager and the chosen-device setting without changing
 * either. A newly connected device is named on the floating indicator only when the list is not
 * empty, no device is chosen, the controller is idle and the first new device is not built-in.
 * After a silent recording, suggestAlternativeMic walks the connected inputs and returns the first
 * external one that is not in use. logAudioInputDevice writes the chosen device, or else the
 * system default, to the log. Built-in devices are recognised by name alone, so neither kind of
 * advice ever points at one.
 */
#include "Core/Recording/MicrophoneAdvisor.h"

#include "Core/Common/RecordingFeedback.h"
#include "Helpers/Base/DebugLog.h"
#include "Helpers/Settings/AppSettings.h"

MicrophoneAdvisor::MicrophoneAdvisor(std::shared_ptr<AudioDeviceManager> devices, AppSettings& settings,
                                     FloatingIndicator& indicator)
    : m_devices(std::move(devices))
    , m_settings(settings)
    , m_indicator(indicator)
{
    // Every method dereferences the manager, so a null one is caught here in debug builds.
    Q_ASSERT(m_devices);
}

bool MicrophoneAdvisor::isBuiltIn(const QString& name)
{
    const QString lower = name.toLower();
    // Matching is by substring on the lowered name, so "MacBook Pro Microphone" and "USB Built-In
    // Mic" both count as built-in.
    return lower.contains(QStringLiteral("macbook")) || lower.contains(QStringLiteral("built-in"));
}

void MicrophoneAdvisor::handleNewAudioDevices(const QList<AudioInputDevice>& newInputDevices, bool idle) const
{
    if (newInputDevices.isEmpty())
        return;
    // A device the user chose stays chosen: nothing to point out.
    if (!m_settings.audioInputDeviceUID().isEmpty())
        return;
    if (!idle)
        return;
    // Only the first one counts, as the announcement lists them.
    const QString name = newInputDevices.first().name;
    if (isBuiltIn(name))
        return;
    debugLog(QStringLiteral("[PIPE] New external mic detected: ") + name);
    m_indicator.showMicSuggestion(name);
}

std::optional<QString> MicrophoneAdvisor::suggestAlternativeMic(const std::optional<QString>& inUseName) const
{
    const QString current = m_settings.audioInputDeviceUID();
    // Relying on the default, the default input is the one that just heard nothing.
    const std::optional<QString> defaultName = current.isEmpty() ? m_devices->getDefaultInputDeviceName() : std::nullopt;
    for (const AudioInputDevice& device : m_devices->getInputDevices()) {
        // Skips devices with no id, the chosen device and built-ins. With A chosen and B external,
        // B is returned; with only A and a built-in, the result is nullopt.
        if (device.id.isEmpty() || (!current.isEmpty() && device.id == current) || isBuiltIn(device.name))
            continue;
        // An empty optional never equals a device name, so this only excludes a name that is
        // actually known.
        if (device.name == inUseName || device.name == defaultName)
            continue;
        return device.name;
    }
    return std::nullopt;
}

void MicrophoneAdvisor::logAudioInputDevice() const
{
    const QString uid = m_settings.audioInputDeviceUID();
    if (!uid.isEmpty()) {
        // A stored UID whose device is gone is logged as not found and does not fall back to the
        // default.
        if (const auto name = m_devices->getDeviceName(uid))
            debugLog(QStringLiteral("Audio input device: ") + *name + QStringLiteral(" (UID: ") + uid + QLatin1Char(')'));
        else
            debugLog(QStringLiteral("Audio input device UID not found: ") + uid);
        return;
    }
    if (const auto name = m_devices->getDefaultInputDeviceName())
        debugLog(QStringLiteral("Audio input device: ") + *name + QStringLiteral(" (system default)"));
    else
        debugLog(QStringLiteral("No audio input device found!"));
}
