// The real engine in a desktop's status area: a status host on the engine's
// private session bus sees its item, reads its tooltip and icon, and clicks
// it; the panel with the popover appears on the X display and goes again.
// The engine's windows share one QML engine made when the first of them
// opens: with the pill on, the pill makes it; with the pill off, the panel.

#include "Helpers/Settings/AppSettings.h"
#include "support/EngineProcess.h"
#include "support/PrivateBus.h"
#include "support/StatusNotifierHost.h"
#include "support/WaitUntil.h"

#include <QFile>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// After gtest: Xlib's macros (None, Bool) would clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {
// Whether a top-level window with this title is mapped on the display.
bool windowShown(const char* title)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    bool shown = false;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !shown; ++i) {
            char* name = nullptr;
            XWindowAttributes attributes;
            if (XFetchName(display, children[i], &name) && name) {
                shown = std::string(name) == title && XGetWindowAttributes(display, children[i], &attributes)
                    && attributes.map_state == IsViewable;
                XFree(name);
            }
        }
        XFree(children);
    }
    XCloseDisplay(display);
    return shown;
}
} // namespace

class EngineTray : public ::testing::TestWithParam<bool> {
protected:
    void TearDown() override
    {
        AppSettings::shared().defaults().remove(QStringLiteral("showVisualFeedback"));
        AppSettings::shared().defaults().synchronize();
    }
};

// Parameter: whether the pill shows from the start.
TEST_P(EngineTray, TheRunningEngineSitsInTheStatusAreaAndItsClickOpensThePanel)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs the test desktop";
    AppSettings::shared().defaults().set(QStringLiteral("showVisualFeedback"), GetParam());
    AppSettings::shared().defaults().synchronize();
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    // The host is there before the engine looks for a status area.
    StatusNotifierHost host(bus.address());
    ASSERT_TRUE(host.isRunning());
    QFile::remove(EngineProcess::debugLogPath());
    EngineProcess engine(bus.environment());
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("OrvaneEngine ready!"))) << engine.output().toStdString();

    const QString item = host.waitForItemOf(engine.pid());
    ASSERT_FALSE(item.isEmpty());
    const auto look = host.look(item);
    ASSERT_TRUE(look);
    // Idle: "Ready", or what stops a dictation (this engine has no key, and no model to fetch).
    EXPECT_TRUE(look->toolTipTitle.startsWith(QStringLiteral("Orvane - "))) << look->toolTipTitle.toStdString();
    EXPECT_FALSE(look->toolTipTitle.contains(QStringLiteral("Recording"))) << look->toolTipTitle.toStdString();
    EXPECT_GT(look->pixmapCount, 0);
    // The desktop lists the item under the product's name.
    const auto title = host.property(item, QStringLiteral("Title"));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->toString(), QStringLiteral("Orvane"));

    EXPECT_FALSE(windowShown("Orvane"));
    host.activate(item);
    EXPECT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("[ANALYTICS] menu_opened")));
    EXPECT_TRUE(waitUntil([] { return windowShown("Orvane"); }, 10000));
    host.activate(item);
    EXPECT_TRUE(waitUntil([] { return !windowShown("Orvane"); }, 10000));
    // The panel's view loaded whole: QML reports a missing module or a bad
    // binding as a line naming the view's file, which the engine logs.
    for (const QString& line : EngineProcess::logMessages())
        EXPECT_FALSE(line.contains(QStringLiteral(".qml:"))) << line.toStdString();

    ASSERT_TRUE(engine.terminate());
    EXPECT_EQ(engine.exitCode(), 0) << engine.output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(PillShownOrNot, EngineTray, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "pillShown" : "pillOff"; });
