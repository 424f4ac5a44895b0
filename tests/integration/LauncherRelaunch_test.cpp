/*
 * Tests, over temporary folders, how the launcher is found from an installed engine's path and how
 * it is started by its path after a delay. A helper writes a shell script as an owner-executable
 * file. The second test runs one whose folder name holds quotes, $( ) and ;, and the script writes
 * its own $0 to a marker file for comparison with the given path.
 */
#include "UI/StatusBar/LauncherRelaunch.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
// Makes the parent folders, writes the script and sets owner read, write and execute; returns the
// path, or an empty string when the file cannot be opened.
QString makeExecutable(const QString& path, const QByteArray& script)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(script);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}
} // namespace

TEST(LauncherRelaunch, FindsTheLauncherAroundAnInstalledEngine)
{
    QTemporaryDir tmp;
    const QString app = tmp.path() + QStringLiteral("/opt/Orvane.app");
    // Example: an engine under /opt/Orvane.app/Contents/Library/LoginItems/... expects
    // /opt/Orvane.app/Contents/MacOS/Orvane.
    const QString engine = app + QStringLiteral("/Contents/Library/LoginItems/OrvaneEngine.app/Contents/MacOS/OrvaneEngine");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(engine).absolutePath()));
    EXPECT_EQ(LauncherRelaunch::launcherExecutable(engine), app + QStringLiteral("/Contents/MacOS/Orvane"));

    // A development build outside any bundle has no launcher to hand over to.
    const QString loose = tmp.path() + QStringLiteral("/build/engine/OrvaneEngine");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(loose).absolutePath()));
    EXPECT_EQ(LauncherRelaunch::launcherExecutable(loose), std::nullopt);
    // A MacOS folder without the bundle levels above it does not qualify either.
    const QString shallow = tmp.path() + QStringLiteral("/X/MacOS/OrvaneEngine");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(shallow).absolutePath()));
    EXPECT_EQ(LauncherRelaunch::launcherExecutable(shallow), std::nullopt);
}

TEST(LauncherRelaunch, StartsThePathAsGivenEvenWithShellCharactersInIt)
{
    QTemporaryDir tmp;
    // Quotes, $( ) and ; in a folder name must reach exec as one literal path.
    const QString marker = tmp.path() + QStringLiteral("/started");
    const QString injected = tmp.path() + QStringLiteral("/injected");
    // Had the path gone through a shell, $(touch …) would create the injected file.
    const QString dir = tmp.path() + QStringLiteral("/we\"ird $(touch ") + injected + QStringLiteral("); x");
    const QString launcher = makeExecutable(dir + QStringLiteral("/Orvane"),
                                            "#!/bin/sh\necho \"$0\" > \"" + QFile::encodeName(marker) + "\"\n");
    ASSERT_FALSE(launcher.isEmpty());

    ASSERT_TRUE(LauncherRelaunch::startAfterDelay(launcher, 0));
    // Polls, so the check does not depend on when the started process runs.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(marker).size() > 0; }));
    QFile file(marker);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // $0 is the path the script was run as, so equality shows it arrived unchanged.
    EXPECT_EQ(QString::fromUtf8(file.readAll()).trimmed(), launcher);
    EXPECT_FALSE(QFile::exists(injected));
}
