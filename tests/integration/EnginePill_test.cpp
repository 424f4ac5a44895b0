// The running engine's pill: shown at start on every desktop, out of the
// taskbar, and the user's window keeps the keyboard while it appears.

#include "support/EngineProcess.h"
#include "support/PrivateBus.h"
#include "support/WaitUntil.h"
#include "support/WindowManagerDisplay.h"
#include "support/XFocusWindow.h"
#include "support/XKeyInjector.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

TEST(EnginePill, ShowsOnEveryDesktopWithoutTakingTheFocus)
{
    WindowManagerDisplay desktop;
    // The _NET_WM properties read below are kept by a window manager, so without one the pill's
    // desktop and state could not be checked.
    ASSERT_TRUE(desktop.hasWindowManager()) << "run through scripts/wm-display.sh";
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    // Removing the shared debug log makes waitForLogLine see only this run's lines, not a "ready"
    // line left by an earlier engine.
    QFile::remove(EngineProcess::debugLogPath());

    XFocusWindow user(qgetenv("DISPLAY"));
    ASSERT_TRUE(user.isReady());
    ASSERT_TRUE(waitUntil([&] { return desktop.activeWindow() != 0; }, 3000));
    // Focus and active window are noted before the engine starts, so the checks after the pill
    // appears show that it took neither.
    const unsigned long focus = desktop.inputFocus();
    const unsigned long active = desktop.activeWindow();

    EngineProcess engine(bus.environment());
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("OrvaneEngine ready!"))) << engine.output().toStdString();

    unsigned long pill = 0;
    ASSERT_TRUE(waitUntil([&] {
        for (unsigned long w : desktop.clientWindows()) {
            // A window counts as the pill only if its _NET_WM_PID equals the engine's pid and it
            // is mapped; if several match, the last one in the list wins.
            if (desktop.cardinal(w, "_NET_WM_PID") == static_cast<unsigned long>(engine.pid()) && desktop.isViewable(w))
                pill = w;
        }
        return pill != 0;
    }, 10000)) << "no window of the engine on screen";
    // Under EWMH, 0xFFFFFFFF as _NET_WM_DESKTOP means the window is shown on all desktops.
    EXPECT_EQ(desktop.cardinal(pill, "_NET_WM_DESKTOP"), 0xFFFFFFFFul);
    EXPECT_TRUE(desktop.atoms(pill, "_NET_WM_STATE").contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR")));
    EXPECT_EQ(desktop.inputFocus(), focus);
    EXPECT_EQ(desktop.activeWindow(), active);

    XKeyInjector keys(qgetenv("DISPLAY"));
    user.clear();
    // Keycode 38 is sent with XTest after clearing the user's record; the user's window receiving
    // it proves the keyboard stayed there.
    keys.tap(38);
    EXPECT_TRUE(waitUntil([&] { return user.received(38); }, 2000));

    const int home = desktop.currentDesktop();
    // The test moves to a desktop other than the current one: home 0 goes to 1, and any other
    // home, such as 2, goes to 0.
    ASSERT_TRUE(desktop.switchToDesktop(home == 0 ? 1 : 0));
    EXPECT_TRUE(waitUntil([&] { return desktop.isViewable(pill); }, 2000)) << "the pill stays on the other desktop";
    ASSERT_TRUE(desktop.switchToDesktop(home));

    EXPECT_TRUE(engine.terminate());
}

} // namespace
