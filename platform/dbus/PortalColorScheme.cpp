/*
 * Tracks whether the desktop portal's color-scheme setting asks for dark. One Read at
 * construction, bounded by the timeout below, gives the first value, and SettingChanged signals
 * give later ones. Both go through take(), which emits changed() only when the dark flag flips.
 * Without a bus connection nothing is read or subscribed, and the flag keeps its initial value.
 */
#include "platform/dbus/PortalColorScheme.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");
constexpr int kPortalTimeoutMs = 2000;

// Read() wraps the value in one variant more than the signal does.
QVariant unwrap(QVariant value)
{
    // Loops so the doubly wrapped value Read returns comes out as the bare number.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}
} // namespace

PortalColorScheme::PortalColorScheme(QDBusConnection bus, QObject* parent) : QObject(parent), m_bus(std::move(bus))
{
    if (!m_bus.isConnected())
        return;
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                  SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    read << kNamespace << kKey;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(read, kPortalTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        // The watcher is freed once it has its answer, and a failed Read leaves the flag as it
        // was.
        call->deleteLater();
        const QDBusPendingReply<QVariant> reply = *call;
        if (!reply.isError())
            take(unwrap(reply.argumentAt<0>()));
    });
}

void PortalColorScheme::onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value)
{
    if (nameSpace == kNamespace && key == kKey)
        take(unwrap(value.variant()));
}

void PortalColorScheme::take(const QVariant& value)
{
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    if (!ok)
        return;
    // Only 1 counts as dark; any other number clears the flag, and a value that is not a number is
    // ignored.
    const bool dark = scheme == 1;
    if (m_prefersDark == dark)
        return;
    m_prefersDark = dark;
    emit changed();
}
