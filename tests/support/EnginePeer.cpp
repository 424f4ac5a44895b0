#include "support/EnginePeer.h"

#include "Shared/BundleIdentifiers.h"
#include "platform/SessionBus.h"
#include "support/WaitUntil.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QUuid>

#include <csignal>
#include <unistd.h>

EnginePeer::EnginePeer(bool claimName)
    : m_connectionName(QStringLiteral("engine-peer-") + QUuid::createUuid().toString(QUuid::Id128))
    , m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName))
{
    if (claimName)
        m_owns = m_bus.registerService(QString::fromLatin1(BundleId::engine));
}

EnginePeer::~EnginePeer()
{
    if (m_owns)
        m_bus.unregisterService(QString::fromLatin1(BundleId::engine));
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool EnginePeer::post(const QString& noticeName)
{
    QString interface, member;
    if (!SessionBus::splitNoticeName(noticeName, &interface, &member))
        return false;
    QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(SessionBus::noticePath), interface, member);
    signal << QString() << QVariantMap();
    return m_bus.send(signal);
}

bool EnginePeer::stopRunningEngine(int graceMs)
{
    const QString name = QString::fromLatin1(BundleId::engine);
    const auto pid = SessionBus::ownerPid(name);
    if (!pid)
        return true;
    if (static_cast<pid_t>(*pid) == ::getpid())
        return false; // a peer of this very test holds it
    ::kill(static_cast<pid_t>(*pid), SIGTERM);
    if (waitUntil([&] { return !SessionBus::hasOwner(name); }, graceMs))
        return true;
    ::kill(static_cast<pid_t>(*pid), SIGKILL);
    return waitUntil([&] { return !SessionBus::hasOwner(name); }, 3000);
}
