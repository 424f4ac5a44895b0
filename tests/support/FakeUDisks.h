#pragma once
// The desktop's disk service (UDisks2) on a test bus: a few block devices
// with their mount points, and a record of the unmounts and ejects asked for.
// It answers on a thread of its own, so a caller on the main thread may block.

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QMap>
#include <QMutex>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

class FakeUDisks : public QDBusVirtualObject {
public:
    struct Volume {
        QString object;     // e.g. "block_devices/sdb1"
        QString drive;      // e.g. "drives/Stick"; empty = none ("/")
        QStringList mountPoints;
        bool loop = false;  // a mounted image file
    };

    // Registers on `bus` (which must be free to take the service name).
    explicit FakeUDisks(const QDBusConnection& bus);
    ~FakeUDisks() override;

    void addVolume(const Volume& volume);
    // Makes Filesystem.Unmount of that object fail with `message` ("target is busy").
    void makeBusy(const QString& object, const QString& message = QStringLiteral("Error unmounting: target is busy"))
    {
        m_busy << object;
        m_busyMessage = message;
    }
    // "Unmount block_devices/sdb1", "Eject drives/Stick", "Delete block_devices/loop0".
    QStringList calls() const;

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QThread m_thread;
    QDBusConnection m_bus;
    QList<Volume> m_volumes;
    QStringList m_busy;
    QString m_busyMessage;
    mutable QMutex m_mutex;
    QStringList m_calls;
};
