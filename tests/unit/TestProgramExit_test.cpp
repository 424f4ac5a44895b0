// How every test program ends: what its statics registered for the end runs,
// and its private XDG folders go (the shared main leaves with _exit, so no
// destructor of a static would remove them).

#include "support/ExitCleanup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

constexpr char kChildFolder[] = "ORVANE_EXIT_TEST_FOLDER";

TEST(TestProgramExit, RemovesWhatStaticsRegisteredAndThePrivateXdgFolders)
{
    if (qEnvironmentVariableIsSet(kChildFolder)) {
        // The child: a folder only the end of the program removes.
        const QString folder = qEnvironmentVariable(kChildFolder);
        ASSERT_TRUE(QDir().mkpath(folder));
        ExitCleanup::add([folder] { QDir(folder).removeRecursively(); });
        std::printf("xdg-config=%s\n", qPrintable(qEnvironmentVariable("XDG_CONFIG_HOME")));
        return;
    }
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    const QString folder = parent.filePath(QStringLiteral("kept-by-a-static"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildFolder), folder);
    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=TestProgramExit.RemovesWhatStaticsRegisteredAndThePrivateXdgFolders")});
    ASSERT_TRUE(child.waitForFinished(30000));
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
    ASSERT_EQ(child.exitCode(), 0) << output.toStdString();
    ASSERT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();

    EXPECT_FALSE(QFileInfo::exists(folder));
    const QRegularExpressionMatch xdg = QRegularExpression(QStringLiteral("xdg-config=(\\S+)")).match(output);
    ASSERT_TRUE(xdg.hasMatch()) << output.toStdString();
    EXPECT_NE(xdg.captured(1), qEnvironmentVariable("XDG_CONFIG_HOME")); // the child's own
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(xdg.captured(1)).path())) << xdg.captured(1).toStdString();
}

} // namespace
