#pragma once
// Desktop notices through org.freedesktop.Notifications. "Authorised" means a
// notification service is running on the session bus.

#include <QDBusConnection>
#include <QString>

namespace FreedesktopNotifications {
enum class Authorization { notDetermined, denied, authorized };

Authorization authorizationStatus();
// Posts a notice without waiting for the service's answer (a service that
// never answers must not hold the caller's thread); false when it could not
// be sent. `soundFile` (a path) is handed to the service as the sound to play
// with it.
bool notify(const QString& title, const QString& body, const QString& soundFile = {});
bool notify(QDBusConnection bus, const QString& title, const QString& body, const QString& soundFile = {});
} // namespace FreedesktopNotifications
