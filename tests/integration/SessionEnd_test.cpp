// The X server going away under a running engine, as when the desktop
// session ends: the engine ends without a crash and leaves no crash report
// for the next start to offer.

#include "Helpers/Telemetry/CrashReporter.h"
#include "support/EngineProcess.h"
#include "support/PrivateBus.h"
#include "support/XvfbServer.h"

#include <QFile>
#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(SessionEnd, TheXServerGoingAwayEndsTheEngineWithoutACrash)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    auto xserver = std::make_unique<XvfbServer>();
    ASSERT_TRUE(xserver->isRunning());
    const QString crashFile = CrashReporter::crashFilePath();
    QFile::remove(crashFile);
    QFile::remove(crashFile + QStringLiteral(".partial"));
    QFile::remove(EngineProcess::debugLogPath());

    QProcessEnvironment env = bus.environment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(xserver->display()));
    env.insert(QStringLiteral("ORVANE_MODEL_BASE_URL"), QStringLiteral("http://127.0.0.1:9"));
    EngineProcess engine(env);
    ASSERT_TRUE(engine.start());
    // Its own X connections are open by then: the shortcut's grab, the windows' and the paste's.
    ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("OrvaneEngine ready!"), 60000))
        << engine.output().toStdString();
    ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("Hotkey listener started successfully"), 60000));

    xserver.reset();
    ASSERT_TRUE(engine.waitForFinished(60000)) << "the engine outlived its X server";
    const std::string output = engine.output().toStdString();
    EXPECT_EQ(engine.exitStatus(), QProcess::NormalExit) << "ended by a signal: " << output;
    EXPECT_FALSE(QFile::exists(crashFile)) << "a crash report was left for the next start";
    EXPECT_FALSE(QFile::exists(crashFile + QStringLiteral(".partial"))) << "a crash was being reported";
}

} // namespace
