/*
 * Answers whether a bus name has an owner from a shared State with three sources: the owner-change
 * signal, one asynchronous NameHasOwner call sent at construction, and a blocking query in
 * hasOwner() when neither has answered. The callbacks hold only a weak_ptr to State, so replies
 * arriving after the watch is destroyed find nothing and return.
 */
#include "platform/dbus/BusNameWatch.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>

BusNameWatch::BusNameWatch(const QString& name, const QDBusConnection& bus)
    : m_name(name)
    , m_bus(bus)
    , m_watcher(std::make_unique<QDBusServiceWatcher>(name, bus, QDBusServiceWatcher::WatchForOwnerChange))
{
    std::weak_ptr<State> weak = m_state;
    QObject::connect(m_watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, m_watcher.get(),
                     [weak](const QString&, const QString&, const QString& newOwner) {
                         if (const auto state = weak.lock()) {
                             // An empty new owner means the name was released.
                             state->owned = !newOwner.isEmpty();
                             state->known = true;
                         }
                     });
    if (!m_bus.isConnected())
        return;
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask << name;
    // Parented to the service watcher, so destroying the watch also destroys a call still waiting
    // for its answer.
    auto* pending = new QDBusPendingCallWatcher(m_bus.asyncCall(ask), m_watcher.get());
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, pending, [weak](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<bool> reply = *call;
        const auto state = weak.lock();
        // A change seen since the question was sent is newer than its answer.
        if (!state || state->known || reply.isError())
            return;
        state->owned = reply.value();
        state->known = true;
    });
}

BusNameWatch::~BusNameWatch() = default;

bool BusNameWatch::hasOwner()
{
    // Blocks on the bus only while nothing is known. A failed query returns false without marking
    // the state known, so the next call asks again.
    if (!m_state->known && m_bus.isConnected()) {
        QDBusConnectionInterface* bus = m_bus.interface();
        const QDBusReply<bool> reply = bus ? bus->isServiceRegistered(m_name) : QDBusReply<bool>();
        if (!reply.isValid())
            return false;
        m_state->owned = reply.value();
        m_state->known = true;
    }
    return m_state->owned;
}
