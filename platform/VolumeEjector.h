#pragma once
// Unmounts a removable volume and ejects the medium it is on.

#include <QString>
#include <optional>

class VolumeEjector {
public:
    virtual ~VolumeEjector() = default;
    // Acts on the volume mounted exactly at `mountPoint` and nothing else.
    // nullopt on success, else the reason.
    virtual std::optional<QString> unmountAndEject(const QString& mountPoint) = 0;

    // The desktop's disk service on the system bus.
    static VolumeEjector& shared();
    static void setShared(VolumeEjector* ejector); // not owned; nullptr restores the default
};
