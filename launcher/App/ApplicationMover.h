#pragma once
// Installs the launcher from a removable volume (USB stick, mounted image)
// into the install place, and ejects an installer volume left mounted.

#include "platform/posix/DetachedProcess.h"
#include "platform/posix/RemovableVolumes.h"

#include <QString>
#include <functional>
#include <optional>

class AlertPresenter;
class VolumeEjector;

class ApplicationMover {
public:
    // Starts the moved copy (detached); answers how that went.
    using Opener = std::function<DetachedProcess::Start(const QString& bundlePath)>;

    struct Parts {
        QString bundlePath;  // the running launcher's bundle
        QString installRoot; // destination folder of the move
        RemovableVolumes volumes;
        VolumeEjector& ejector;
        AlertPresenter& alerts;
        Opener open;
    };

    explicit ApplicationMover(Parts parts);

    // ORVANE_INSTALL_ROOT when set, else ~/.local/opt.
    static QString defaultInstallRoot();

    // The bundle's CFBundleName when it is a plain file name, else "Orvane".
    QString applicationName() const;
    QString destinationPath() const;

    // True when this process is to quit now (moved, or the user declined).
    bool moveToApplicationsIfNeeded();
    void ejectDMGIfMounted();

    // Copies `source` into a temporary sibling of `destination`, then swaps it
    // in by rename; an older copy at `destination` is removed only after the
    // swap. nullopt on success, else the reason (nothing at `destination` changed).
    static std::optional<QString> copyIntoPlace(const QString& source, const QString& destination);

private:
    Parts m_parts;
};
