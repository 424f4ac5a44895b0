// What a screen reader user meets when something fails, on the real programs
// of a desktop of the test's own (tools/outcome_walk.py walks them through
// the accessibility bus): the guide with no way to transcribe (no proxy, no
// key, the model host refusing) ends its Try It told and not counted as done,
// on a last page that says what to do; History's "Copied!" and Settings' word
// that the keyring's prompt was dismissed are each told once.

#include "Helpers/History/ClipboardHistory.h"
#include "Shared/Defaults.h"
#include "support/AtspiWalk.h"
#include "support/EngineProcess.h"
#include "support/HostileSecretService.h"
#include "support/LauncherDesktop.h"
#include "support/PulseTestSource.h"
#include "support/StatusNotifierHost.h"
#include "support/WaitUntil.h"

#include <QProcess>
#include <QTcpServer>
#include <QThread>
#include <gtest/gtest.h>

#include <iostream>
#include <optional>

namespace {

class OutcomesTold : public AtspiWalkTest {
protected:
    void TearDown() override { desktop.stopEngine(); }

    QString engineSettings() const { return desktop.configHome() + QStringLiteral("/com.kestrelworks.orvane.engine.json"); }
};

// A port that was just free: nothing listens there, so a connection is refused.
QString refusingHost()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return QStringLiteral("http://127.0.0.1:9");
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

TEST_F(OutcomesTold, TheGuideWithoutARouteTellsTryItsFailureAndEndsAlmostReady)
{
    if (!PulseTestSource::serverAvailable())
        GTEST_SKIP() << "needs the desktop's sound server";
    // A microphone that hears something: the test reaches the transcription, which has no way to run.
    PulseTestSource mic;
    ASSERT_TRUE(mic.isLoaded());
    mic.play(PulseTestSource::sine(440, 0.4, 1000), true);
    {
        Defaults engine(engineSettings());
        engine.set(QStringLiteral("audioInputDeviceUID"), mic.name());
        engine.synchronize();
    }
    desktop.setEnvironment(QStringLiteral("ORVANE_MODEL_BASE_URL"), refusingHost());
    const QString bundle = desktop.install();
    LauncherRun run(desktop, bundle);
    ASSERT_TRUE(run.start());

    const auto walked = AtspiWalk::run(desktop, {QStringLiteral("guide"), QString::number(run.pid()), AtspiWalk::shotsFolder()},
                                       QStringLiteral("outcome_walk.py"));
    EXPECT_TRUE(walked) << run.output().toStdString() << '\n' << desktop.engineLog().join(QLatin1Char('\n')).toStdString();
    std::cout << walked.message() << std::endl;
}

// Try It's page over test doubles (tools/try_it_window), the engine's side
// played as the walk listens: its failure is told as its result is, once.
TEST_F(OutcomesTold, TryItsMessageIsToldOnceAsItsResultIs)
{
    const struct {
        const char* name;
        QString played;
        QString told;
    } cases[] = {
        {"the engine's message", QStringLiteral("(No speech detected - make sure your mic is working)"),
         QStringLiteral("No speech detected - make sure your mic is working")},
        {"a result", QStringLiteral("Hello from the walk."), QStringLiteral("Orvane formatted it as: Hello from the walk.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString cue = desktop.home() + QStringLiteral("/play-") + QString::number(&c - cases);
        QProcess page;
        page.setProcessEnvironment(desktop.environment());
        page.start(qEnvironmentVariable("ORVANE_BINARY_DIR") + QStringLiteral("/tests/try_it_window"), {cue, c.played});
        ASSERT_TRUE(page.waitForStarted(scaledWaitMs(10000)));
        ASSERT_TRUE(waitUntil([&] { return page.readAllStandardOutput().contains("ready") || page.state() != QProcess::Running; }, 30000));
        ASSERT_EQ(page.state(), QProcess::Running) << page.readAllStandardError().toStdString();
        const auto walked = AtspiWalk::run(desktop, {QStringLiteral("tryit"), QString::number(page.processId()), cue, c.told},
                                           QStringLiteral("outcome_walk.py"));
        EXPECT_TRUE(walked) << page.readAllStandardError().toStdString();
        std::cout << walked.message() << std::endl;
        page.kill();
        page.waitForFinished(5000);
    }
}

TEST_F(OutcomesTold, CopiedAndTheKeyringsRefusalAreToldOnce)
{
    // A desktop whose keyring is the test's own: locked, and its prompt is dismissed.
    LauncherDesktop own(PrivateBus::Keyring::None);
    ASSERT_TRUE(own.isReady());
    own.setEnvironment(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    HostileSecretService keyring(own.bus(), QStringLiteral("dismiss"), {}, QStringLiteral("locked_secret_service.py"));
    ASSERT_TRUE(keyring.ready());
    {
        ClipboardHistory history(own.home() + QStringLiteral("/.local/share/Orvane"));
        history.add(QStringLiteral("told-1"), QStringLiteral("Hello from the screen reader"), std::nullopt, false,
                    HistoryEntry::Status::success, 2.0);
    }
    StatusNotifierHost host(own.environment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")));
    ASSERT_TRUE(host.isRunning());
    EngineProcess engine(own.environment());
    ASSERT_TRUE(engine.start());
    ASSERT_TRUE(waitUntil([&] { return own.engineLog().contains(QStringLiteral("OrvaneEngine ready!")); }, 30000))
        << engine.output().toStdString();
    const QString item = host.waitForItemOf(engine.pid());
    ASSERT_FALSE(item.isEmpty());

    for (const QString& step : {QStringLiteral("copied"), QStringLiteral("keyring")}) {
        // The panel takes a click just after it closed for the closing click's twin.
        QThread::msleep(400);
        host.activate(item);
        const auto walked = AtspiWalk::run(own, {step, QString::number(engine.pid()), AtspiWalk::shotsFolder()},
                                           QStringLiteral("outcome_walk.py"));
        EXPECT_TRUE(walked) << step.toStdString() << '\n' << own.engineLog().join(QLatin1Char('\n')).toStdString();
        std::cout << walked.message() << std::endl;
    }
    EXPECT_GE(keyring.calls(QStringLiteral("Prompt")), 1) << "the save asked the keyring, which was dismissed";
    EXPECT_TRUE(engine.terminate());
    own.stopEngine();
}

} // namespace
