#include "support/OnboardingFixture.h"

#include "launcher/Engine/EngineDefaults.h"

#include <QFile>

void OnboardingFixture::SetUp()
{
    QFile::remove(EngineDefaults::engineFilePath());
    build();
}

void OnboardingFixture::TearDown() { QFile::remove(EngineDefaults::engineFilePath()); }
