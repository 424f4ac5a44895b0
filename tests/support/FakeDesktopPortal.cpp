#include "support/FakeDesktopPortal.h"

#include <QDBusMessage>

namespace {
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
} // namespace

FakeDesktopPortal::FakeDesktopPortal(QDBusConnection bus, uint colorScheme) : m_bus(std::move(bus)), m_colorScheme(colorScheme)
{
    m_serving = m_bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots) && m_bus.registerService(kService);
}

FakeDesktopPortal::~FakeDesktopPortal()
{
    m_bus.unregisterService(kService);
    m_bus.unregisterObject(kPath);
}

QDBusVariant FakeDesktopPortal::Read(const QString& nameSpace, const QString& key)
{
    if (nameSpace != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme"))
        return QDBusVariant(QVariant());
    // The portal's Read answers a variant holding the variant of the value.
    return QDBusVariant(QVariant::fromValue(QDBusVariant(m_colorScheme)));
}

void FakeDesktopPortal::setColorScheme(uint colorScheme)
{
    m_colorScheme = colorScheme;
    QDBusMessage signal = QDBusMessage::createSignal(kPath, QStringLiteral("org.freedesktop.portal.Settings"),
                                                     QStringLiteral("SettingChanged"));
    signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
           << QVariant::fromValue(QDBusVariant(colorScheme));
    m_bus.send(signal);
}
