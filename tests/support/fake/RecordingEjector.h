#pragma once
// Volumes ejected without a disk: which mount points were asked for.
#include "platform/VolumeEjector.h"

#include <QStringList>
#include <optional>

class RecordingEjector : public VolumeEjector {
public:
    QStringList ejected;
    std::optional<QString> unmountAndEject(const QString& mountPoint) override
    {
        ejected << mountPoint;
        return std::nullopt;
    }
};
