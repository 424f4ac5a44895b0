#pragma once
// The base of the onboarding's page and window tests: a launcher over test
// doubles in a bundle tree of its own (no engine starts, nothing is
// registered), the services the pages are given, and no engine settings file
// before or after a test.

#include "support/LauncherDoubles.h"
#include "support/StdoutCapture.h"

#include <gtest/gtest.h>

class OnboardingFixture : public ::testing::Test, protected LauncherDoubles {
protected:
    void SetUp() override;
    void TearDown() override;

    StdoutCapture log;
};
