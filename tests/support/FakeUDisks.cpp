/*
 * Serves a disk-service object tree from one virtual object. GetManagedObjects returns every added
 * volume as Block and Filesystem interfaces, plus Loop for loop volumes. Any other method on a
 * subpath is logged as "Member object" and gets an empty reply, or a DeviceBusy error for Unmount
 * of an object marked busy. The volume list, busy set and call log are shared with the test's
 * thread, so reads and writes take the one mutex, since handleMessage runs on the object's own
 * thread.
 */
#include "support/FakeUDisks.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>

namespace {
const QString kRoot = QStringLiteral("/org/freedesktop/UDisks2");
using Interfaces = QMap<QString, QVariantMap>;
} // namespace

FakeUDisks::FakeUDisks(const QDBusConnection& bus)
    : m_bus(bus)
{
    qDBusRegisterMetaType<QByteArrayList>();
    qDBusRegisterMetaType<Interfaces>();
    // SubPath registration routes messages for any path below the root here, which is how
    // per-object calls like Unmount or Eject are caught.
    m_bus.registerVirtualObject(kRoot, this, QDBusConnection::SubPath);
    m_thread.start();
    // After this move, handleMessage runs on m_thread, so a test blocking on a synchronous call
    // from its own thread still gets an answer.
    moveToThread(&m_thread);
    m_bus.registerService(QStringLiteral("org.freedesktop.UDisks2"));
}

FakeUDisks::~FakeUDisks()
{
    m_bus.unregisterService(QStringLiteral("org.freedesktop.UDisks2"));
    m_bus.unregisterObject(kRoot, QDBusConnection::UnregisterTree);
    m_thread.quit();
    m_thread.wait();
}

void FakeUDisks::addVolume(const Volume& volume)
{
    QMutexLocker lock(&m_mutex);
    m_volumes.append(volume);
}

QStringList FakeUDisks::calls() const
{
    QMutexLocker lock(&m_mutex);
    return m_calls;
}

QString FakeUDisks::introspect(const QString&) const
{
    return {};
}

bool FakeUDisks::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    QMutexLocker lock(&m_mutex);
    // GetManagedObjects is answered for any path and is never added to calls().
    if (message.member() == QLatin1String("GetManagedObjects")) {
        QDBusArgument objects;
        objects.beginMap(QMetaType::fromType<QDBusObjectPath>(), QMetaType::fromType<Interfaces>());
        for (const Volume& volume : std::as_const(m_volumes)) {
            QByteArrayList points;
            for (const QString& point : volume.mountPoints)
                points.append(point.toLocal8Bit() + '\0');
            Interfaces interfaces;
            interfaces.insert(QStringLiteral("org.freedesktop.UDisks2.Block"),
                              {{QStringLiteral("Drive"), QVariant::fromValue(QDBusObjectPath(
                                                             volume.drive.isEmpty() ? QStringLiteral("/") : kRoot + QLatin1Char('/') + volume.drive))}});
            interfaces.insert(QStringLiteral("org.freedesktop.UDisks2.Filesystem"),
                              {{QStringLiteral("MountPoints"), QVariant::fromValue(points)}});
            if (volume.loop)
                interfaces.insert(QStringLiteral("org.freedesktop.UDisks2.Loop"), {});
            objects.beginMapEntry();
            objects << QDBusObjectPath(kRoot + QLatin1Char('/') + volume.object) << interfaces;
            objects.endMapEntry();
        }
        objects.endMap();
        connection.send(message.createReply(QVariant::fromValue(objects)));
        return true;
    }
    // Strips the root and the slash after it: "/org/freedesktop/UDisks2/block_devices/sdb1" gives
    // "block_devices/sdb1".
    const QString object = message.path().mid(kRoot.size() + 1);
    m_calls << message.member() + QLatin1Char(' ') + object;
    // Only Unmount consults the busy set; Eject or Delete on a busy object still gets a plain
    // reply.
    if (message.member() == QLatin1String("Unmount") && m_busy.contains(object)) {
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.UDisks2.Error.DeviceBusy"),
                                                 m_busyMessage));
        return true;
    }
    connection.send(message.createReply());
    return true;
}
