#pragma once
// Runs one of this test program's own tests in a child process, for what a
// process can meet only once (a sound server absent at its first use).

#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QProcess>
#include <gtest/gtest.h>

// Runs `filter` with `env`; its one test passes within `waitMs`.
inline void runOwnTestInChild(const QProcessEnvironment& env, const QString& filter, int waitMs)
{
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
    ASSERT_TRUE(waitUntil([&] { return child.state() == QProcess::NotRunning; }, waitMs)) << "the child hung";
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}
