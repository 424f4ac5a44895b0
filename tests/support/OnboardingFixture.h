#pragma once
// The base of the onboarding's page and window tests: a launcher over test
// doubles in a bundle tree of its own (no engine starts, nothing is
// registered), the services the pages are given, and no engine settings file
// before or after a test.

#include "launcher/Engine/AppLauncher.h"
#include "launcher/Onboarding/StepServices.h"
#include "platform/ManualScheduler.h"
#include "support/LauncherFakes.h"
#include "support/StdoutCapture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

class OnboardingFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // `raiseWindow` is told when a page brings the onboarding window back to the front.
    StepServices services(std::function<void()> raiseWindow = {});

    QTemporaryDir root;
    QString bundle;
    FakeEngineProcesses processes;
    RecordingLoginItems loginItems;
    RecordingResetTrust trust;
    RecordingAlerts alerts;
    RecordingPanes panes;
    ManualScheduler scheduler;
    StdoutCapture log;
    std::unique_ptr<AppLauncher> launcher;
};
