#pragma once
// The accessibility walks (tools/*_walk.py) run against the programs of a
// desktop of the test's own: a screen reader's view through its accessibility
// bus, or a keyboard user's key presses on its X server.

#include <QStringList>
#include <gtest/gtest.h>

class LauncherDesktop;

namespace AtspiWalk {

// The walks need python3 with pyatspi and Xlib.
bool available();
// Runs tools/<script> with `args` on `desktop`; its output goes with the result.
::testing::AssertionResult run(const LauncherDesktop& desktop, const QStringList& args,
                               const QString& script = QStringLiteral("atspi_walk.py"));
// build/ui-shots, made if needed: where the walks save what they see.
QString shotsFolder();

} // namespace AtspiWalk
