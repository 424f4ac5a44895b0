#include "support/AtspiWalk.h"

#include "support/WaitScale.h"

#include <QDir>
#include <QProcess>

namespace AtspiWalk {

namespace {
constexpr const char* kPython = "/usr/bin/python3";
} // namespace

bool available()
{
    return QProcess::execute(QString::fromLatin1(kPython), {QStringLiteral("-c"), QStringLiteral("import pyatspi, Xlib")}) == 0;
}

::testing::AssertionResult run(const LauncherDesktop& desktop, const QStringList& args, const QString& script)
{
    QProcess walk;
    walk.setProcessEnvironment(desktop.environment());
    walk.setProcessChannelMode(QProcess::MergedChannels);
    walk.start(QString::fromLatin1(kPython),
               QStringList{qEnvironmentVariable("ORVANE_SOURCE_DIR") + QStringLiteral("/tests/support/tools/") + script} + args);
    if (!walk.waitForFinished(scaledWaitMs(180000))) {
        walk.kill();
        walk.waitForFinished(3000);
        return ::testing::AssertionFailure() << "the walk did not end:\n" << walk.readAll().toStdString();
    }
    const QByteArray output = walk.readAll();
    if (walk.exitStatus() != QProcess::NormalExit || walk.exitCode() != 0)
        return ::testing::AssertionFailure() << output.toStdString();
    return ::testing::AssertionSuccess() << output.toStdString();
}

QString shotsFolder()
{
    const QString shots = qEnvironmentVariable("ORVANE_BINARY_DIR") + QStringLiteral("/ui-shots");
    QDir().mkpath(shots);
    return shots;
}

} // namespace AtspiWalk
