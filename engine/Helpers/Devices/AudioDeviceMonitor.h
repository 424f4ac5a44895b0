#pragma once
// Notices microphones that appear while the engine runs and announces them
// on the main thread. The device list is compared with the last one when the
// sound server says it changed. While no server is connected the list is
// asked for once a second: a few times when the server's arrival will be
// told anyway (its socket is watched), for as long as it takes otherwise, so
// an idle engine does not wake for it. A list read while no server is
// connected holds no devices of its own: the first list from a server after
// it (the engine's start, the server's restart) is taken as it is, not as
// microphones plugged in.

#include "Helpers/Devices/AudioDeviceManager.h"
#include "platform/Scheduler.h"

#include <QObject>
#include <QSet>
#include <chrono>
#include <memory>

class AudioDeviceMonitor : public QObject {
    Q_OBJECT
public:
    // How often the list is asked for while changes cannot arrive by themselves.
    static constexpr std::chrono::milliseconds kPollInterval{1000};
    // How many times, after the start or a change told without a server,
    // when the server's arrival will be told: its socket may show before the
    // server answers on it.
    static constexpr int kPollTries = 3;
    // The announcement's name and its one user-information key.
    static QString notificationName() { return QStringLiteral("OrvaneAudioInputDevicesChanged"); }
    static QString newInputDevicesKey() { return QStringLiteral("newInputDevices"); }

    // Built on first use; the devices present then are never announced as new.
    static AudioDeviceMonitor& shared();

    // A monitor over `manager` (nullptr: the real device list), polling on `scheduler`
    // (nullptr: the shared scheduler at start time) when it must.
    explicit AudioDeviceMonitor(std::shared_ptr<AudioDeviceManager> manager = {}, Scheduler* scheduler = nullptr);
    ~AudioDeviceMonitor() override;

    void startListening();
    void stopListening();
    void refreshKnownDevices();
    bool isListening() const { return m_isListening; }
    // The input list as last compared.
    QList<AudioInputDevice> lastSeen() const { return m_lastList; }

signals:
    // Posted on the main thread with the devices that appeared, in list order.
    void audioInputDevicesChanged(const QList<AudioInputDevice>& newInputDevices);
    // The list differs from the one compared before (a name the user chose may now be found). Main thread.
    void inputListChanged();

private:
    void poll();
    // Polls only while changes cannot arrive by themselves.
    void pollWhileUnwatched();
    // A change told, or a poll's turn: compare, then poll on only if still unwatched.
    void look();
    void handleDevicesChanged();
    // A change told by the device list.
    void told();

    std::shared_ptr<AudioDeviceManager> m_manager;
    Scheduler* m_scheduler;
    QSet<QString> m_knownDeviceUIDs;
    bool m_knownFromServer = false; // m_knownDeviceUIDs came from a connected server
    QList<AudioInputDevice> m_lastList;
    bool m_isListening = false;
    int m_triesLeft = 0;
    ScopedTimer m_poll;
    std::shared_ptr<void> m_watch;
};
