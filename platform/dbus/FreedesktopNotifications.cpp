/*
 * Counts notices as authorised whenever the notification service's name has an owner on the
 * session bus, and posts each notice as a Notify message without waiting for a reply.
 */
#include "platform/dbus/FreedesktopNotifications.h"

#include "platform/SessionBus.h"

#include <QDBusMessage>
#include <QVariantMap>

namespace FreedesktopNotifications {
namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
}

Authorization authorizationStatus()
{
    return SessionBus::hasOwner(kService) ? Authorization::authorized : Authorization::denied;
}

bool notify(const QString& title, const QString& body, const QString& soundFile)
{
    return notify(QDBusConnection::sessionBus(), title, body, soundFile);
}

bool notify(QDBusConnection bus, const QString& title, const QString& body, const QString& soundFile)
{
    // With no bus connection it fails at once instead of queuing a message.
    if (!bus.isConnected())
        return false;
    QVariantMap hints;
    if (!soundFile.isEmpty())
        hints.insert(QStringLiteral("sound-file"), soundFile);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/Notifications"), kService,
                                                       QStringLiteral("Notify"));
    // Notify's arguments in order: application name, replaces-id 0 for a new notice, no icon,
    // summary, body, no actions, hints, and -1 to let the server choose the expiry.
    call << QStringLiteral("Orvane") << uint(0) << QString() << title << body << QStringList() << hints << int(-1);
    // Sent, not called: the answer (the notice's id) is of no use here.
    return bus.send(call);
}
} // namespace FreedesktopNotifications
