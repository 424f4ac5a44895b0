// The real engine program at start-up with its proxy pointed at the fake: it
// probes the proxy and registers its device token; a second start finds the
// token in the keychain and does not register again. Each start runs on a
// private session bus with its own unlocked keyring over one shared data
// folder, so the keychain outlives the first run and nothing else touches it.

#include "support/FakeProxy.h"
#include "support/WaitScale.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace {

QString readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class EngineRun {
public:
    EngineRun(const QString& binary, const QString& home, const QString& proxyBase)
        : m_log(home + QStringLiteral("/cache/com.kestrelworks.orvane.engine/debug.log"))
        , m_pidFile(home + QStringLiteral("/engine.pid"))
    {
        QFile::remove(m_pidFile);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        // A session of its own: the desktop's runtime folder holds the lock of
        // whichever engine runs there, which would make this one a duplicate.
        const QString runtime = home + QStringLiteral("/runtime");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("ORVANE_PROXY_BASE"), proxyBase);
        if (!env.contains(QStringLiteral("DISPLAY")))
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // A private bus with an unlocked keyring; the keyring file lives in XDG_DATA_HOME.
        // The engine keeps the shell's pid (exec), written down so stop() can end the
        // engine itself: dbus-run-session then closes the bus and the keyring with it.
        const QString script = QStringLiteral(
            "echo $$ > \"$1\"; printf orvane-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; "
            "exec \"$0\"");
        m_process.start(QStringLiteral("dbus-run-session"),
                        {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), script, binary, m_pidFile});
    }
    ~EngineRun() { stop(); }

    bool waitForLog(const QString& line, int timeoutMs = 15000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < scaledWaitMs(timeoutMs)) {
            if (log().contains(line))
                return true;
            if (m_process.state() == QProcess::NotRunning)
                return log().contains(line);
            QThread::msleep(50);
        }
        return false;
    }
    QString log() const { return readFile(m_log); }
    QString output() { return QString::fromUtf8(m_process.readAll()); }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        const qint64 pid = readFile(m_pidFile).trimmed().toLongLong();
        if (pid > 0)
            ::kill(static_cast<pid_t>(pid), SIGTERM);
        else
            m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QString m_log;
    QString m_pidFile;
    QProcess m_process;
};

TEST(EngineProxyStartup, SecondStartLoadsTheTokenInsteadOfRegisteringAgain)
{
    const QString binary = qEnvironmentVariable("ORVANE_BINARY_DIR") + QStringLiteral("/engine/OrvaneEngine");
    if (!QFile::exists(binary))
        GTEST_SKIP() << "engine binary not found (set ORVANE_BINARY_DIR)";
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
        GTEST_SKIP() << "needs dbus-run-session and gnome-keyring-daemon";

    FakeProxy proxy;
    ASSERT_TRUE(proxy.start());
    proxy.setHandler([](const FakeRequest& r) {
        if (r.path == "/register-device")
            return FakeReply::json(R"({"token":"ovd_5eed0123456789ab"})");
        return FakeReply{};
    });
    auto registrations = [&] { return int(proxy.requestsTo("/register-device").size()); };

    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    {
        EngineRun first(binary, home.path(), proxy.baseUrl());
        ASSERT_TRUE(first.waitForLog(QStringLiteral("Device token registered and saved to the keyring")))
            << first.log().toStdString() << first.output().toStdString();
        EXPECT_TRUE(first.waitForLog(QStringLiteral("[NETWORK] Primary proxy reachable: ") + proxy.baseUrl()));
        EXPECT_TRUE(first.waitForLog(QStringLiteral("OrvaneEngine ready!")));
        EXPECT_FALSE(first.log().contains(QStringLiteral("5eed0123456789ab"))); // never the whole token
        first.stop();
    }
    EXPECT_EQ(registrations(), 1);
    const auto firstRequests = proxy.requests();
    ASSERT_FALSE(firstRequests.empty());
    // The probe and the registration start in that order but travel on their own connections,
    // so only the probe's presence is certain, not which request reaches the proxy first.
    EXPECT_TRUE(std::any_of(firstRequests.begin(), firstRequests.end(),
                            [](const FakeRequest& r) { return r.method == "HEAD"; }));

    {
        EngineRun second(binary, home.path(), proxy.baseUrl());
        ASSERT_TRUE(second.waitForLog(QStringLiteral("Device token loaded from the keyring")))
            << second.log().toStdString() << second.output().toStdString();
        EXPECT_TRUE(second.waitForLog(QStringLiteral("OrvaneEngine ready!")));
        EXPECT_TRUE(second.waitForLog(QStringLiteral("[NETWORK] Primary proxy reachable: ")));
        second.stop();
    }
    EXPECT_EQ(registrations(), 1);
}

} // namespace
