#include "platform/dbus/UDisksVolumeEjector.h"
#include "Shared/PeerText.h"

#include "platform/SharedInstance.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDir>

namespace {
const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kFilesystem = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString kBlock = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString kLoop = QStringLiteral("org.freedesktop.UDisks2.Loop");
const QString kDrive = QStringLiteral("org.freedesktop.UDisks2.Drive");

using Interfaces = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, Interfaces>;

QStringList mountPoints(const QVariant& value)
{
    QByteArrayList raw;
    if (value.canConvert<QDBusArgument>())
        value.value<QDBusArgument>() >> raw;
    else
        raw = value.value<QByteArrayList>();
    QStringList out;
    for (QByteArray point : raw) {
        if (point.endsWith('\0'))
            point.chop(1);
        out.append(QDir::cleanPath(QString::fromLocal8Bit(point)));
    }
    return out;
}

QString drivePath(const Interfaces& interfaces)
{
    return interfaces.value(kBlock).value(QStringLiteral("Drive")).value<QDBusObjectPath>().path();
}

std::optional<QString> callWithOptions(const QDBusConnection& bus, const QString& path, const QString& interface,
                                       const QString& method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, path, interface, method);
    call << QVariantMap();
    const QDBusMessage reply = bus.call(call, QDBus::Block, 60000);
    if (reply.type() == QDBusMessage::ErrorMessage)
        return PeerText::clean(reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage());
    return std::nullopt;
}
} // namespace

UDisksVolumeEjector::UDisksVolumeEjector(const QDBusConnection& bus)
    : m_bus(bus)
{
    qDBusRegisterMetaType<Interfaces>();
    qDBusRegisterMetaType<ManagedObjects>();
}

std::optional<QString> UDisksVolumeEjector::unmountAndEject(const QString& mountPoint)
{
    if (!m_bus.isConnected())
        return QStringLiteral("no system bus");
    const QDBusMessage ask = QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/UDisks2"),
                                                            QStringLiteral("org.freedesktop.DBus.ObjectManager"),
                                                            QStringLiteral("GetManagedObjects"));
    const QDBusReply<ManagedObjects> objects = m_bus.call(ask, QDBus::Block, 10000);
    if (!objects.isValid())
        return PeerText::clean(objects.error().message());

    const QString wanted = QDir::cleanPath(mountPoint);
    QString filesystem;
    Interfaces volume;
    for (auto it = objects.value().cbegin(); it != objects.value().cend(); ++it) {
        if (mountPoints(it.value().value(kFilesystem).value(QStringLiteral("MountPoints"))).contains(wanted)) {
            filesystem = it.key().path();
            volume = it.value();
            break;
        }
    }
    if (filesystem.isEmpty())
        return QStringLiteral("no volume is mounted at ") + wanted;

    if (auto error = callWithOptions(m_bus, filesystem, kFilesystem, QStringLiteral("Unmount")))
        return error;

    if (volume.contains(kLoop))
        return callWithOptions(m_bus, filesystem, kLoop, QStringLiteral("Delete"));

    const QString drive = drivePath(volume);
    if (drive.isEmpty() || drive == QLatin1String("/"))
        return std::nullopt;
    // Another volume of the same medium still in use: leave the medium where it is.
    for (auto it = objects.value().cbegin(); it != objects.value().cend(); ++it) {
        if (it.key().path() != filesystem && drivePath(it.value()) == drive
            && !mountPoints(it.value().value(kFilesystem).value(QStringLiteral("MountPoints"))).isEmpty())
            return std::nullopt;
    }
    return callWithOptions(m_bus, drive, kDrive, QStringLiteral("Eject"));
}

namespace {
SharedInstance<VolumeEjector> installed;
}

VolumeEjector& VolumeEjector::shared()
{
    static UDisksVolumeEjector udisks;
    return installed.get(udisks);
}

void VolumeEjector::setShared(VolumeEjector* ejector) { installed.set(ejector); }
