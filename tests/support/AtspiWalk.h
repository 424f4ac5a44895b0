#pragma once
// The accessibility walks (tools/*_walk.py) run against the programs of a
// desktop of the test's own: a screen reader's view through its accessibility
// bus, or a keyboard user's key presses on its X server.

#include "support/LauncherDesktop.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace AtspiWalk {

// The walks need python3 with pyatspi and Xlib.
bool available();
// Runs tools/<script> with `args` on `desktop`; its output goes with the result.
::testing::AssertionResult run(const LauncherDesktop& desktop, const QStringList& args,
                               const QString& script = QStringLiteral("atspi_walk.py"));
// build/ui-shots, made if needed: where the walks save what they see.
QString shotsFolder();

} // namespace AtspiWalk

// A desktop of the test's own whose programs serve the accessibility bus.
class AtspiWalkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!AtspiWalk::available())
            GTEST_SKIP() << "needs python3-pyatspi and python3-xlib";
        ASSERT_TRUE(desktop.isReady());
        desktop.setEnvironment(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    }

    LauncherDesktop desktop;
};
