#include "Helpers/Permissions/Permissions.h"

#include "Helpers/Base/DebugLog.h"
#include "Shared/BundleIdentifiers.h"
#include "platform/AccessibilityTrust.h"
#include "platform/Dispatch.h"
#include "platform/MicrophoneAuthorization.h"

#include <QFileInfo>
#include <QMutex>
#include <QNetworkInterface>

namespace {
QMutex vpnMutex;
VPNStatus vpnStatus;

QStringList interfacesThatAreUp()
{
    QStringList names;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        if (iface.flags().testFlag(QNetworkInterface::IsUp))
            names.append(iface.name());
    }
    return names;
}

bool vpnClientInstalled()
{
    return QFileInfo::exists(QStringLiteral("/Applications/Cloudflare WARP.app"))
        || QFileInfo::exists(QStringLiteral("/Library/Application Support/Cloudflare"));
}
} // namespace

namespace Permissions {

VPNStatus cachedVPN()
{
    QMutexLocker lock(&vpnMutex);
    return vpnStatus;
}

QStringList vpnInterfaces(const QStringList& upInterfaceNames, bool clientInstalled)
{
    static const QStringList prefixes = {QStringLiteral("utun"), QStringLiteral("ipsec"), QStringLiteral("tun"),
                                         QStringLiteral("tap"),  QStringLiteral("wg"),    QStringLiteral("ppp")};
    QStringList found;
    for (const QString& name : upInterfaceNames) {
        if (name == QLatin1String("utun0"))
            continue; // the system's own tunnel, present without any VPN
        for (const QString& prefix : prefixes) {
            if (name.startsWith(prefix)) {
                found.append(name);
                break;
            }
        }
    }
    if (clientInstalled && !found.isEmpty())
        found.prepend(QStringLiteral("CloudflareWARP"));
    return found;
}

void detectAndLogVPNStatus()
{
    const QStringList interfaces = vpnInterfaces(interfacesThatAreUp(), vpnClientInstalled());
    {
        QMutexLocker lock(&vpnMutex);
        vpnStatus = VPNStatus{!interfaces.isEmpty(), interfaces};
    }
    if (interfaces.isEmpty())
        debugLog(QStringLiteral("[NETWORK] No VPN/proxy detected"));
    else
        debugLog(QStringLiteral("[NETWORK] VPN/proxy detected: ") + interfaces.join(QStringLiteral(", ")));
}

void logVPNStatus() { Dispatch::runInBackground(detectAndLogVPNStatus); }

void requestMicrophone(std::function<void(bool)> completion)
{
    MicrophoneAuthorization::shared().requestAccess(std::move(completion));
}

void resetAccessibilityGrants() { resetAccessibilityGrants(AccessibilityTrust::shared()); }

void resetAccessibilityGrants(AccessibilityTrust& trust)
{
    bool anyReset = false;
    for (const char* id : {BundleId::engine, BundleId::launcher})
        anyReset = trust.resetEntry(QString::fromLatin1(id)) || anyReset;
    if (anyReset)
        debugLog(QStringLiteral("Reset the desktop's stored keyboard-access grants"));
    else
        debugLog(QStringLiteral("Accessibility reset: this desktop keeps no per-program grant to reset"));
}

} // namespace Permissions
