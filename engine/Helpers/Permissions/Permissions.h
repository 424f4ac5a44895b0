#pragma once
// System operations around the engine's permissions: the VPN state logged at
// launch and kept for failure messages, the microphone request and the reset
// of the Accessibility grants after an update.

#include <QString>
#include <QStringList>
#include <functional>

class AccessibilityTrust;

struct VPNStatus {
    bool active = false;
    QStringList interfaces;

    bool operator==(const VPNStatus&) const = default;
};

namespace Permissions {
// The state found by logVPNStatus(); inactive until it has run. Any thread.
VPNStatus cachedVPN();

// Of the names of the interfaces that are up, in order, those of a VPN:
// utun* but utun0, ipsec*, tun*, tap*, wg*, ppp*; with a VPN client installed
// and at least one of them, "CloudflareWARP" goes in front.
QStringList vpnInterfaces(const QStringList& upInterfaceNames, bool vpnClientInstalled);

// Detects the VPN state on a background thread, caches it and logs it; returns at once.
void logVPNStatus();
// The same work on the calling thread.
void detectAndLogVPNStatus();

// Asks for microphone access; `completion` runs later on the main thread.
void requestMicrophone(std::function<void(bool granted)> completion);

// Forgets the Accessibility grants of the engine, then the launcher.
void resetAccessibilityGrants();
void resetAccessibilityGrants(AccessibilityTrust& trust);
} // namespace Permissions
