// The launcher's log line: "[medium time] [File.cpp:line] message" on standard output only.

#include "launcher/Engine/LauncherLog.h"
#include "support/StdoutCapture.h"

#include <QRegularExpression>
#include <QTime>

#include <gtest/gtest.h>

using LauncherLog::debugLog;

namespace {

// formatLine keeps only the file name and extension of the path it is given, so
// "/src/launcher/Engine/AppLauncher.cpp" at 77 prints as "[AppLauncher.cpp:77]"; a path without a
// folder is used as it stands.
TEST(LauncherLog, LineNamesTheCallingFileWithExtensionAndItsLine)
{
    EXPECT_EQ(LauncherLog::formatLine(QStringLiteral("9:41:05 AM"), "/src/launcher/Engine/AppLauncher.cpp", 77,
                                      QStringLiteral("Login item registered")),
              QStringLiteral("[9:41:05 AM] [AppLauncher.cpp:77] Login item registered"));
    // An empty message still leaves the space after the location bracket, so every line has the
    // same prefix shape.
    EXPECT_EQ(LauncherLog::formatLine(QStringLiteral("t"), "NoFolder.cpp", 1, QString()),
              QStringLiteral("[t] [NoFolder.cpp:1] "));
    // Whatever the message holds (an engine's or a service's words), one line.
    EXPECT_EQ(LauncherLog::formatLine(QStringLiteral("t"), "A.cpp", 2, QStringLiteral("no\n[t] [Forged.cpp:1] line\x1b[2J")),
              QStringLiteral("[t] [A.cpp:2] no\\n[t] [Forged.cpp:1] line\\x1b[2J"));
    // A 100,000-byte message must come out within kMaxMessageBytes plus 64 bytes, which leaves
    // room for the time and location brackets around the shortened message.
    EXPECT_LE(LauncherLog::formatLine(QStringLiteral("t"), "A.cpp", 3, QString(100'000, QLatin1Char('x'))).toUtf8().size(),
              LauncherLog::kMaxMessageBytes + 64);
}

TEST(LauncherLog, WritesOneLineWithTheCurrentTimeToStandardOutput)
{
    StdoutCapture capture;
    const QTime before = QTime::currentTime();
    debugLog(QStringLiteral("Login item registered"));
    // The expected location is the line of the debugLog call just above, so the log must name its
    // caller's line and not a line inside the logger.
    const int line = __LINE__ - 1;
    const QStringList lines = capture.lines();
    ASSERT_EQ(lines.size(), 1);
    // The pattern is anchored at both ends: the captured text must be exactly one line with
    // nothing after the message.
    const QRegularExpression shape(QStringLiteral("^\\[([^\\]]+)\\] \\[LauncherLog_test\\.cpp:%1\\] Login item registered$").arg(line));
    const auto match = shape.match(lines.first());
    ASSERT_TRUE(match.hasMatch()) << lines.first().toStdString();
    // Medium style: seconds are shown, no date and no zone.
    const QString time = match.captured(1);
    // The clock may tick between the call and this check (09:41:59 before, 09:42:00 after), so
    // either second counts as shown.
    EXPECT_TRUE(time.contains(QString::number(before.second()).rightJustified(2, QLatin1Char('0')))
                || time.contains(QString::number(QTime::currentTime().second()).rightJustified(2, QLatin1Char('0'))))
        << time.toStdString();
    EXPECT_FALSE(time.contains(QString::number(QDate::currentDate().year()))) << time.toStdString();
}

} // namespace
