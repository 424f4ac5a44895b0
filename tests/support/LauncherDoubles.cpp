#include "support/LauncherDoubles.h"

#include "support/BundleTree.h"

void LauncherDoubles::build()
{
    bundle = BundleTree::make(root.path());
    launcher = std::make_unique<AppLauncher>(
        bundle, AppLauncher::Parts{processes, loginItems, trust, alerts, scheduler, RemovableVolumes(QStringList())});
}

StepParts LauncherDoubles::services(std::function<void()> raiseWindow)
{
    return StepParts{*launcher, scheduler, panes, std::move(raiseWindow)};
}
