// The windows without a mouse: the real engine's panel and Settings, and the
// real launcher's onboarding, driven once through the accessibility bus only
// (as a screen reader does) and once with key presses only (XTest), each on a
// desktop of the test's own with its own accessibility bus; and what a screen
// reader is told unasked (a shortcut clash in Settings, Try It's result). The
// walk itself is tools/atspi_walk.py; here the programs are started and what
// they stored is read.

#include "Helpers/History/ClipboardHistory.h"
#include "Shared/Defaults.h"
#include "Shared/ProductLinks.h"
#include "support/AtspiWalk.h"
#include "support/EngineProcess.h"
#include "support/LauncherDesktop.h"
#include "support/StatusNotifierHost.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>
#include <gtest/gtest.h>

#include <iostream>
#include <optional>

namespace {

// Runs one walk of tools/atspi_walk.py on `desktop`; its output goes with a failure.
::testing::AssertionResult runWalk(const LauncherDesktop& desktop, const QStringList& args)
{
    return AtspiWalk::run(desktop, args);
}

struct WalkCase {
    const char* name;
    const char* mode;
};

// A desktop of the test's own; an engine the launcher started, even one that
// came up after a failed walk, goes before its home does.
class DesktopWalk : public AtspiWalkTest {
protected:
    void TearDown() override { desktop.stopEngine(); }
    // The walks save what they see (the keyboard walks their focus ring).
    static QStringList withShots(QStringList args) { return args << AtspiWalk::shotsFolder(); }
};

// Each walk once through the bus and once with keys only.
class WalkTest : public DesktopWalk, public ::testing::WithParamInterface<WalkCase> {
};

class EngineWindows : public WalkTest {
};

TEST_P(EngineWindows, SettingsFromThePanelStoresTheLightThemeAndStartSoundThenHistoryAboutAndTheOpenListAnswer)
{
    {
        // One dictation on record, so the panel offers "View All".
        ClipboardHistory history(desktop.home() + QStringLiteral("/.local/share/Orvane"));
        // A failure kept for a retry: its text is read, its buttons say which entry they act on.
        history.add(QStringLiteral("walk-0"), QStringLiteral("(Transcription failed)"),
                    QStringLiteral("walk-0.wav"), false, HistoryEntry::Status::failed, 1.0);
        history.add(QStringLiteral("walk-1"), QStringLiteral("Hello from the keyboard"), std::nullopt, false,
                    HistoryEntry::Status::success, 2.0);
    }
    // The links open through the desktop's opener: this one notes them.
    const QString bin = desktop.home() + QStringLiteral("/bin");
    const QString opened = desktop.home() + QStringLiteral("/opened-links");
    ASSERT_TRUE(QDir().mkpath(bin));
    {
        QFile opener(bin + QStringLiteral("/xdg-open"));
        ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
        opener.write(QStringLiteral("#!/bin/sh\necho \"$1\" >> '%1'\n").arg(opened).toUtf8());
        opener.close();
        opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    desktop.setEnvironment(QStringLiteral("PATH"), bin + QLatin1Char(':') + qEnvironmentVariable("PATH"));
    const QString busAddress = desktop.environment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    // The host is there before the engine looks for a status area.
    StatusNotifierHost host(busAddress);
    ASSERT_TRUE(host.isRunning());
    // A build without a proxy: its Settings have the API-key field.
    EngineProcess engine(desktop.environment());
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(waitUntil([&] { return desktop.engineLog().contains(QStringLiteral("OrvaneEngine ready!")); }, 30000))
        << engine.output().toStdString();
    const QString item = host.waitForItemOf(engine.pid());
    ASSERT_FALSE(item.isEmpty());
    const QString settingsFile = desktop.configHome() + QStringLiteral("/com.kestrelworks.orvane.engine.json");

    // The status item is the desktop's, not one of our windows: it opens the panel.
    host.activate(item);
    const auto walked = runWalk(desktop, withShots({QStringLiteral("settings"), QString::fromLatin1(GetParam().mode),
                                                    QString::number(engine.pid())}));
    EXPECT_TRUE(walked) << desktop.engineLog().join(QLatin1Char('\n')).toStdString();
    std::cout << walked.message() << std::endl;

    // A fresh home starts with the start sound on: the walk switched it off.
    Defaults stored(settingsFile);
    EXPECT_EQ(stored.textValue(QStringLiteral("appearance")), std::optional<QString>(QStringLiteral("light")));
    EXPECT_EQ(stored.booleanValue(QStringLiteral("chirpSoundEnabled")), std::optional<bool>(false));

    // The panel again for each step: History and About; through the bus a
    // shortcut clash told as it shows; from the keyboard the microphone list
    // (Escape closes it, then the panel) and the key field.
    const bool bus = GetParam().mode == std::string("bus");
    const QStringList steps = bus ? QStringList{QStringLiteral("history"), QStringLiteral("about"), QStringLiteral("conflict")}
                                  : QStringList{QStringLiteral("history"), QStringLiteral("about"), QStringLiteral("picker"),
                                                QStringLiteral("apikey")};
    for (const QString& step : steps) {
        // The panel takes a click just after it closed for the closing click's twin.
        QThread::msleep(400);
        host.activate(item);
        const auto again = runWalk(desktop, {QStringLiteral("panel"), QString::fromLatin1(GetParam().mode),
                                             QString::number(engine.pid()), step});
        EXPECT_TRUE(again) << step.toStdString() << '\n' << desktop.engineLog().join(QLatin1Char('\n')).toStdString();
        std::cout << again.message() << std::endl;
    }
    // Cancelled: the typed key and the clashing shortcut stayed in the form.
    Defaults after(settingsFile);
    EXPECT_NE(after.integerValue(QStringLiteral("hotkeyKeyCode")), std::optional<qint64>(40)) << "K stored";
    if (!bus) {
        // Enter and Space opened About's links.
        QFile links(opened);
        // The opener runs apart from the engine: both lines in, or the wait's end.
        waitUntil([&] { return QFile(opened).size() >= qint64(qstrlen(ProductLinks::privacy) + qstrlen(ProductLinks::faq) + 2); }, 5000);
        ASSERT_TRUE(links.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(links.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                  (QStringList{QString::fromLatin1(ProductLinks::privacy), QString::fromLatin1(ProductLinks::faq)}));
    }
    EXPECT_TRUE(engine.terminate());
}

INSTANTIATE_TEST_SUITE_P(Walks, EngineWindows,
                         ::testing::Values(WalkCase{"ThroughTheAccessibilityBus", "bus"}, WalkCase{"WithKeysOnly", "keys"}),
                         [](const auto& info) { return std::string(info.param.name); });

class Onboarding : public WalkTest {
};

TEST_P(Onboarding, WalksFromGetStartedToTheShortcutPage)
{
    const QString bundle = desktop.install();
    LauncherRun run(desktop, bundle);
    ASSERT_TRUE(run.start());

    const auto walked = runWalk(desktop, withShots({QStringLiteral("onboarding"), QString::fromLatin1(GetParam().mode),
                                                    QString::number(run.pid())}));
    EXPECT_TRUE(walked) << run.output().toStdString();
    std::cout << walked.message() << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Walks, Onboarding,
                         ::testing::Values(WalkCase{"ThroughTheAccessibilityBus", "bus"}, WalkCase{"WithKeysOnly", "keys"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Try It's result told as it arrives: the page over test doubles, the
// engine's notices played when the walk listens.
TEST_F(DesktopWalk, TryItsResultIsAnnounced)
{
    const QString cue = desktop.home() + QStringLiteral("/play-the-result");
    QProcess page;
    page.setProcessEnvironment(desktop.environment());
    page.start(qEnvironmentVariable("ORVANE_BINARY_DIR") + QStringLiteral("/tests/try_it_window"), {cue});
    ASSERT_TRUE(page.waitForStarted(scaledWaitMs(10000)));
    ASSERT_TRUE(waitUntil([&] { return page.readAllStandardOutput().contains("ready") || page.state() != QProcess::Running; }, 30000));
    ASSERT_EQ(page.state(), QProcess::Running) << page.readAllStandardError().toStdString();
    const auto walked = runWalk(desktop, {QStringLiteral("tryit"), QStringLiteral("bus"), QString::number(page.processId()), cue});
    EXPECT_TRUE(walked) << page.readAllStandardError().toStdString();
    std::cout << walked.message() << std::endl;
    page.kill();
    page.waitForFinished(5000);
}

// A window manager that holds Alt+Space and Alt+W, as many desktops do: the
// guide's Shortcut page, over the engine the launcher started, offers chords
// applications leave alone (never Ctrl+W, which closes tabs), and its step
// list tells a screen reader which step is current.
TEST_F(DesktopWalk, GuideOffersChordsApplicationsLeaveAloneWhereTheWindowManagerHoldsAltSpaceAndAltW)
{
    const QString rc = desktop.home() + QStringLiteral("/openbox-rc.xml");
    {
        QFile file(rc);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <keyboard>
    <keybind key="A-space"><action name="Execute"><command>true</command></action></keybind>
    <keybind key="A-w"><action name="Execute"><command>true</command></action></keybind>
  </keyboard>
</openbox_config>
)");
    }
    QProcess windowManager;
    windowManager.setProcessEnvironment(desktop.environment());
    windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable"), QStringLiteral("--config-file"), rc});
    ASSERT_TRUE(windowManager.waitForStarted(scaledWaitMs(10000)));
    const auto stopWindowManager = qScopeGuard([&windowManager] {
        windowManager.terminate();
        if (!windowManager.waitForFinished(5000))
            windowManager.kill();
        windowManager.waitForFinished(5000);
    });
    // Its bindings are grabbed once it manages the screen.
    ASSERT_TRUE(waitUntil([&] {
        QProcess xprop;
        xprop.setProcessEnvironment(desktop.environment());
        xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST")});
        xprop.waitForFinished(5000);
        return xprop.readAllStandardOutput().startsWith("_NET_CLIENT_LIST(WINDOW)");
    }, 30000));

    const QString bundle = desktop.install();
    LauncherRun run(desktop, bundle);
    ASSERT_TRUE(run.start());
    const auto walked = runWalk(desktop, withShots({QStringLiteral("offers"), QStringLiteral("bus"), QString::number(run.pid())}));
    EXPECT_TRUE(walked) << run.output().toStdString() << '\n' << desktop.engineLog().join(QLatin1Char('\n')).toStdString();
    std::cout << walked.message() << std::endl;
}

// On a desktop whose tray the keyboard cannot reach, Orvane opened again
// brings up the engine's panel with the keyboard on it; the pill tells a
// screen reader what the panel says (here: no way to transcribe yet).
TEST_F(DesktopWalk, OpeningOrvaneAgainBringsUpThePanelWithTheKeyboardOnIt)
{
    desktop.setLauncherDefault(QStringLiteral("onboardingComplete"), true);
    const QString bundle = desktop.install();
    {
        LauncherRun first(desktop, bundle);
        ASSERT_TRUE(first.start());
        ASSERT_TRUE(first.waitForExit(30000)) << first.output().toStdString();
    }
    ASSERT_TRUE(waitUntil([&] { return desktop.engineLog().contains(QStringLiteral("OrvaneEngine ready!")); }, 60000))
        << desktop.engineLog().join(QLatin1Char('\n')).toStdString();
    const std::optional<qint64> old = desktop.enginePid();
    ASSERT_TRUE(old);

    LauncherRun again(desktop, bundle);
    ASSERT_TRUE(again.start());
    ASSERT_TRUE(again.waitForExit(30000)) << again.output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return desktop.enginePid() && *desktop.enginePid() != *old; }, 60000))
        << desktop.engineLog().join(QLatin1Char('\n')).toStdString();
    const auto walked = runWalk(desktop, withShots({QStringLiteral("reopened"), QStringLiteral("bus"),
                                                    QString::number(*desktop.enginePid())}));
    EXPECT_TRUE(walked) << desktop.engineLog().join(QLatin1Char('\n')).toStdString();
    std::cout << walked.message() << std::endl;
}

} // namespace
