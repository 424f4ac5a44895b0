#pragma once
// UDisks2 over the system bus: Filesystem.Unmount of the volume, then
// Drive.Eject of its drive (Loop.Delete for a mounted image file).

#include "platform/VolumeEjector.h"

#include <QDBusConnection>

class UDisksVolumeEjector : public VolumeEjector {
public:
    explicit UDisksVolumeEjector(const QDBusConnection& bus = QDBusConnection::systemBus());
    std::optional<QString> unmountAndEject(const QString& mountPoint) override;

private:
    QDBusConnection m_bus;
};
