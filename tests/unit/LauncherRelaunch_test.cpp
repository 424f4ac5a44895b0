// The microphone warning's repair: the installed launcher is started as a
// program a second later (its path never passes through a shell), then the
// engine quits; without a launcher the engine stays.

#include "App/LauncherRelaunch.h"
#include "platform/ManualScheduler.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString kEngineInBundle = QStringLiteral("Contents/Library/LoginItems/OrvaneEngine.app/Contents/MacOS/OrvaneEngine");

TEST(LauncherRelaunch, FindsTheLauncherOfAnInstalledEngineOnly)
{
    EXPECT_EQ(LauncherRelaunch::launcherExecutable(QStringLiteral("/opt/x/Orvane.app/") + kEngineInBundle),
              QStringLiteral("/opt/x/Orvane.app/Contents/MacOS/Orvane"));
    EXPECT_EQ(LauncherRelaunch::launcherExecutable(QStringLiteral("/home/u/build/engine/OrvaneEngine")), QString());
    EXPECT_EQ(LauncherRelaunch::launcherExecutable(QStringLiteral("/x/NotABundle/") + kEngineInBundle), QString());
}

TEST(LauncherRelaunch, StartsTheLauncherAsAProgramAfterASecondThenQuits)
{
    ManualScheduler scheduler;
    Scheduler::setShared(&scheduler);
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // A folder name a shell would run: quotes, $( ), a semicolon.
    const QString odd = tmp.path() + QStringLiteral("/it's \"$(touch injected)\"; touch injected2");
    const QString bundle = odd + QStringLiteral("/Orvane.app");
    ASSERT_TRUE(QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS")));
    const QString marker = tmp.path() + QStringLiteral("/launcher-ran");
    const QString launcher = bundle + QStringLiteral("/Contents/MacOS/Orvane");
    QFile script(launcher);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\necho \"ran with $# arguments\" > '%1'\n").arg(marker).toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    int terminated = 0;
    ASSERT_TRUE(LauncherRelaunch::schedule(bundle + QLatin1Char('/') + kEngineInBundle, [&] { ++terminated; }));
    scheduler.advance(999ms);
    EXPECT_EQ(terminated, 0);
    EXPECT_FALSE(QFile::exists(marker));
    scheduler.advance(1ms);
    EXPECT_EQ(terminated, 1);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(marker); }, 5000));
    QFile ran(marker);
    ASSERT_TRUE(ran.open(QIODevice::ReadOnly));
    EXPECT_EQ(ran.readAll().trimmed(), QByteArray("ran with 0 arguments"));
    EXPECT_FALSE(QFile::exists(QDir::current().filePath(QStringLiteral("injected"))));
    EXPECT_FALSE(QFile::exists(QDir::current().filePath(QStringLiteral("injected2"))));
    EXPECT_FALSE(QFile::exists(tmp.path() + QStringLiteral("/injected")));

    // No launcher next to the engine: nothing is scheduled, the engine stays up.
    EXPECT_FALSE(LauncherRelaunch::schedule(tmp.path() + QStringLiteral("/Gone.app/") + kEngineInBundle, [&] { ++terminated; }));
    scheduler.advance(5s);
    EXPECT_EQ(terminated, 1);
    Scheduler::setShared(nullptr);
}

} // namespace
