// A sound server that comes after the process's first attempt: its arrival
// is told to the device list's watchers by its socket, without anybody asking
// again and again. And one that takes connections but never answers: the
// main thread does not wait for it.

#include "platform/SoundServer.h"
#include "support/ChildTest.h"
#include "support/PrivateSoundServer.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QLocalServer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>

namespace {

// Runs in a child process whose sound server was absent at first.
class LateSoundServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("ORVANE_LATE_SERVER_DIR"))
            GTEST_SKIP() << "runs in the child of SoundServerLate";
    }
};

// A failed attempt is no change; the server's later arrival is, told
// without anybody asking again (its socket shows up in a folder made then).
TEST_F(LateSoundServer, ItsArrivalIsToldWithoutAskingAgain)
{
    const QString dir = qEnvironmentVariable("ORVANE_LATE_SERVER_DIR");
    const QString socket = dir + QStringLiteral("/later/native");
    ASSERT_EQ(QStringLiteral("unix:") + socket, qEnvironmentVariable("PULSE_SERVER"));
    std::atomic<int> told{0};
    const int watch = SoundServer::shared().watchSources([&] { ++told; });
    QString error;
    ASSERT_FALSE(SoundServer::shared().connect(&error));
    EXPECT_EQ(told, 0) << "a failed attempt without a connection was told as a change";
    EXPECT_TRUE(SoundServer::shared().arrivalTold());

    ASSERT_TRUE(QDir(dir).mkpath(QStringLiteral("later")));
    QProcess server;
    startPrivateSoundServer(server, dir, socket);
    ASSERT_TRUE(server.waitForStarted());
    struct Stop {
        QProcess& p;
        ~Stop()
        {
            p.kill();
            p.waitForFinished();
        }
    } stopServer{server};
    ASSERT_TRUE(waitUntil([&] { return told > 0; }, 20000)) << "the server's arrival was not told";
    // Told, a question connects.
    EXPECT_TRUE(waitUntil([&] {
        SoundServer::shared().sources();
        return SoundServer::shared().isConnected();
    }, 20000));
    EXPECT_TRUE(SoundServer::shared().arrivalTold());
    SoundServer::shared().unwatchSources(watch);
}

TEST(SoundServerLate, ChildProcess)
{
    if (qEnvironmentVariableIsSet("ORVANE_LATE_SERVER_DIR"))
        GTEST_SKIP();
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
        GTEST_SKIP() << "no pulseaudio";
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVANE_LATE_SERVER_DIR"), dir.path());
    env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + dir.path() + QStringLiteral("/later/native"));
    env.insert(QStringLiteral("PULSE_CLIENTCONFIG"), QStringLiteral("/dev/null"));
    runOwnTestInChild(env, QStringLiteral("LateSoundServer.*"), 90000);
}

// Runs in a child process whose sound server accepts and never answers (a
// hung server): the first question on the main thread answers at once from
// what is known, while the attempt runs on until its time-out elsewhere.
class StuckSoundServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("ORVANE_STUCK_SERVER"))
            GTEST_SKIP() << "runs in the child of SoundServerStuck";
    }
};

TEST_F(StuckSoundServer, TheMainThreadDoesNotWaitForIt)
{
    std::atomic<int> told{0};
    const int watch = SoundServer::shared().watchSources([&] { ++told; });
    EXPECT_TRUE(SoundServer::shared().sources().empty());
    // The attempt has not been given up yet: the question did not wait for its end.
    EXPECT_FALSE(SoundServer::shared().arrivalTold()) << "the main thread waited for the stuck server";
    EXPECT_FALSE(SoundServer::shared().isConnected());
    EXPECT_TRUE(waitUntil([] { return SoundServer::shared().arrivalTold(); }, 60000))
        << "the attempt never ended";
    EXPECT_FALSE(SoundServer::shared().isConnected());
    EXPECT_EQ(told, 0) << "a failed attempt was told as a change";
    SoundServer::shared().unwatchSources(watch);
}

TEST(SoundServerStuck, ChildProcess)
{
    if (qEnvironmentVariableIsSet("ORVANE_STUCK_SERVER"))
        GTEST_SKIP();
    QTemporaryDir dir;
    // Listening, never reading: connections wait in its backlog unanswered.
    QLocalServer silent;
    silent.setSocketOptions(QLocalServer::UserAccessOption);
    ASSERT_TRUE(silent.listen(dir.filePath(QStringLiteral("native")))) << silent.errorString().toStdString();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVANE_STUCK_SERVER"), QStringLiteral("1"));
    env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + silent.fullServerName());
    env.insert(QStringLiteral("PULSE_CLIENTCONFIG"), QStringLiteral("/dev/null"));
    runOwnTestInChild(env, QStringLiteral("StuckSoundServer.*"), 90000);
}

} // namespace
