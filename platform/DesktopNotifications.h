#pragma once
// Desktop notices through org.freedesktop.Notifications. "Authorised" means a
// notification service is running on the session bus.

#include <QString>

namespace DesktopNotifications {
enum class Authorization { notDetermined, denied, authorized };

Authorization authorizationStatus();
// Shows a notice; false when no service took it. `soundFile` (a path) is
// handed to the service as the sound to play with it.
bool notify(const QString& title, const QString& body, const QString& soundFile = {});
} // namespace DesktopNotifications
