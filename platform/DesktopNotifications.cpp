#include "platform/DesktopNotifications.h"

#include "platform/SessionBus.h"

#include <QDBusInterface>
#include <QDBusReply>
#include <QVariantMap>

namespace DesktopNotifications {
namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
}

Authorization authorizationStatus()
{
    return SessionBus::hasOwner(kService) ? Authorization::authorized : Authorization::denied;
}

bool notify(const QString& title, const QString& body, const QString& soundFile)
{
    QVariantMap hints;
    if (!soundFile.isEmpty())
        hints.insert(QStringLiteral("sound-file"), soundFile);
    QDBusInterface iface(kService, QStringLiteral("/org/freedesktop/Notifications"), kService,
                         QDBusConnection::sessionBus());
    if (!iface.isValid())
        return false;
    QDBusReply<uint> reply = iface.call(QStringLiteral("Notify"), QStringLiteral("Orvane"), uint(0), QString(), title,
                                        body, QStringList(), hints, int(-1));
    return reply.isValid();
}
} // namespace DesktopNotifications
