#pragma once
// Notices microphones that appear while the engine runs and announces them
// on the main thread. The device list is compared with the last one once a
// second; the list comes from memory the server connection keeps current.

#include "Helpers/AudioDeviceManager.h"
#include "platform/Scheduler.h"

#include <QObject>
#include <QSet>
#include <chrono>
#include <memory>

class AudioDeviceMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPollInterval{1000};
    // The announcement's name and its one user-information key.
    static QString notificationName() { return QStringLiteral("OrvaneAudioInputDevicesChanged"); }
    static QString newInputDevicesKey() { return QStringLiteral("newInputDevices"); }

    // Built on first use; the devices present then are never announced as new.
    static AudioDeviceMonitor& shared();

    // A monitor over `manager` (nullptr: the real device list), polling on `scheduler`
    // (nullptr: the shared scheduler at start time).
    explicit AudioDeviceMonitor(std::shared_ptr<AudioDeviceManager> manager = {}, Scheduler* scheduler = nullptr);
    ~AudioDeviceMonitor() override;

    void startListening();
    void stopListening();
    void refreshKnownDevices();
    bool isListening() const { return m_isListening; }

signals:
    // Posted on the main thread with the devices that appeared, in list order.
    void audioInputDevicesChanged(const QList<AudioInputDevice>& newInputDevices);

private:
    void poll();
    void handleDevicesChanged();

    std::shared_ptr<AudioDeviceManager> m_manager;
    Scheduler* m_scheduler;
    QSet<QString> m_knownDeviceUIDs;
    QList<AudioInputDevice> m_lastList;
    bool m_isListening = false;
    ScopedTimer m_poll;
};
