#include "Helpers/Devices/AudioDeviceMonitor.h"

#include "Helpers/Base/DebugLog.h"
#include "platform/Dispatch.h"

#include <QPointer>

#include <atomic>

namespace {
const QString kSystemAggregatePrefix = QStringLiteral("CADefaultDeviceAggregate");

// Whether a list came from a server: it was connected before the list was
// read, or the list names more than the system default, which only a server can.
bool fromServer(bool connectedBefore, const QList<AudioInputDevice>& list)
{
    return connectedBefore || list.size() > 1;
}
}

AudioDeviceMonitor& AudioDeviceMonitor::shared()
{
    static AudioDeviceMonitor* monitor = new AudioDeviceMonitor;
    return *monitor;
}

AudioDeviceMonitor::AudioDeviceMonitor(std::shared_ptr<AudioDeviceManager> manager, Scheduler* scheduler)
    : m_manager(manager ? std::move(manager) : std::make_shared<AudioDeviceManager>())
    , m_scheduler(scheduler)
{
    qRegisterMetaType<AudioInputDevice>();
    qRegisterMetaType<QList<AudioInputDevice>>();
    refreshKnownDevices();
}

AudioDeviceMonitor::~AudioDeviceMonitor() = default;

void AudioDeviceMonitor::startListening()
{
    if (m_isListening)
        return;
    m_isListening = true;
    QPointer<AudioDeviceMonitor> self(this);
    // A burst of changes is one comparison on the main thread.
    auto queued = std::make_shared<std::atomic<bool>>(false);
    m_watch = m_manager->watchChanges([self, queued] {
        if (queued->exchange(true))
            return;
        Dispatch::runOnMain([self, queued] {
            queued->store(false);
            if (self && self->m_isListening)
                self->told();
        });
    });
    m_triesLeft = kPollTries;
    // The connection may have come since the known list was read, told to nobody.
    look();
    debugLog(QStringLiteral("[AudioDeviceMonitor] Started listening for device changes"));
}

void AudioDeviceMonitor::stopListening()
{
    if (!m_isListening)
        return;
    m_isListening = false;
    m_watch.reset();
    m_poll.cancel();
}

void AudioDeviceMonitor::look()
{
    poll();
    pollWhileUnwatched();
}

void AudioDeviceMonitor::told()
{
    // Without a server, a change told is its socket appearing or its loss:
    // ask again a few times.
    if (!m_manager->changesArrive())
        m_triesLeft = kPollTries;
    look();
}

void AudioDeviceMonitor::pollWhileUnwatched()
{
    if (!m_isListening || m_manager->changesArrive() || (m_triesLeft == 0 && m_manager->arrivalTold())) {
        m_poll.cancel();
        return;
    }
    if (m_poll.isActive())
        return;
    Scheduler* scheduler = m_scheduler ? m_scheduler : &Scheduler::shared();
    QPointer<AudioDeviceMonitor> self(this);
    m_poll = ScopedTimer(scheduler, scheduler->schedule(kPollInterval, [self] {
        if (!self)
            return;
        if (self->m_triesLeft > 0)
            --self->m_triesLeft;
        self->look();
    }, true));
}

void AudioDeviceMonitor::refreshKnownDevices()
{
    const bool connected = m_manager->changesArrive();
    m_lastList = m_manager->getInputDevices();
    m_knownFromServer = fromServer(connected, m_lastList);
    m_knownDeviceUIDs.clear();
    for (const auto& device : m_lastList)
        m_knownDeviceUIDs.insert(device.id);
}

// The list as it stands, compared with the last one: only a change counts as
// the device-list change the rest of the monitor reacts to.
void AudioDeviceMonitor::poll()
{
    QList<AudioInputDevice> now = m_manager->currentInputDevices();
    if (now == m_lastList)
        return;
    m_lastList = std::move(now);
    handleDevicesChanged();
    emit inputListChanged();
}

void AudioDeviceMonitor::handleDevicesChanged()
{
    const bool connected = m_manager->changesArrive();
    const QList<AudioInputDevice> devices = m_manager->getInputDevices();
    QSet<QString> current;
    for (const auto& device : devices)
        current.insert(device.id);
    const QSet<QString> appeared = current - m_knownDeviceUIDs;
    const bool takenAsItIs = !m_knownFromServer;
    m_knownDeviceUIDs = current;
    m_knownFromServer = fromServer(connected, devices);
    if (appeared.isEmpty() || takenAsItIs)
        return;

    QList<AudioInputDevice> fresh;
    QStringList names;
    for (const auto& device : devices) {
        if (!appeared.contains(device.id) || device.id.isEmpty() || device.id.startsWith(kSystemAggregatePrefix)
            || device.name.startsWith(kSystemAggregatePrefix))
            continue;
        fresh.append(device);
        names.append(QLatin1Char('"') + device.name + QLatin1Char('"'));
    }
    if (fresh.isEmpty())
        return;
    debugLog(QStringLiteral("[AudioDeviceMonitor] New input devices: [%1]").arg(names.join(QStringLiteral(", "))));
    QPointer<AudioDeviceMonitor> self(this);
    Dispatch::runOnMain([self, fresh] {
        if (self)
            emit self->audioInputDevicesChanged(fresh);
    });
}
