#include "support/OnboardingFixture.h"

#include "launcher/Engine/EngineDefaults.h"
#include "support/BundleTree.h"

#include <QFile>

void OnboardingFixture::SetUp()
{
    QFile::remove(EngineDefaults::engineFilePath());
    bundle = BundleTree::make(root.path());
    launcher = std::make_unique<AppLauncher>(
        bundle, AppLauncher::Parts{processes, loginItems, trust, alerts, scheduler, RemovableVolumes(QStringList())});
}

void OnboardingFixture::TearDown() { QFile::remove(EngineDefaults::engineFilePath()); }

StepServices OnboardingFixture::services(std::function<void()> raiseWindow)
{
    return StepServices{*launcher, scheduler, panes, std::move(raiseWindow)};
}
