// The paste target chosen at a recording's start, over a desktop the test
// describes: the application in front, or with the engine in front the first
// listed application of another program, an active one first.

#include "Core/Paste/PasteTarget.h"
#include "support/fake/FakeWindowSystem.h"
#include "support/LogTail.h"
#include "support/QtTestPrinters.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

TEST(PasteTarget, TheEngineInFrontFallsBackToTheFirstVisibleApplicationPreferringTheActiveOne)
{
    const std::int64_t own = QCoreApplication::applicationPid();
    const FrontmostApplication editor{11, 4242, QStringLiteral("gedit")};
    const FrontmostApplication browser{12, 5151, QStringLiteral("Firefox")};
    const FrontmostApplication settings{13, own, QStringLiteral("OrvaneEngine")};
    const FrontmostApplication nameless{14, 6161, QString()};
    struct Case {
        const char* name;
        std::optional<FrontmostApplication> front;
        std::vector<StackedApplication> stacked;
        std::optional<FrontmostApplication> expected;
        QString logLine;
    };
    const Case cases[] = {
        {"another application in front", editor, {{browser, false}}, editor, QStringLiteral("Saved target app: gedit (PID: 4242)")},
        {"the engine in front: the topmost", settings, {{browser, false}, {editor, false}}, browser,
         QStringLiteral("Saved target app (fallback): Firefox (PID: 5151)")},
        {"the engine in front: the active one first", settings, {{browser, false}, {editor, true}}, editor,
         QStringLiteral("Saved target app (fallback): gedit (PID: 4242)")},
        {"nothing active: the topmost", std::nullopt, {{nameless, false}, {editor, false}}, nameless,
         QStringLiteral("Saved target app (fallback): unknown (PID: 6161)")},
        {"no other application", settings, {}, std::nullopt, QStringLiteral("WARNING: No target app found for paste")},
    };
    FakeWindowSystem windows;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        windows.front = c.front;
        windows.stacked = c.stacked;
        LogTail log;
        EXPECT_EQ(choosePasteTarget(windows), c.expected);
        EXPECT_EQ(log.messages(), QStringList{c.logLine});
    }
}

} // namespace
