// The engine's side of the launcher link, with the real engine on a private
// session bus and X server and a test peer in the launcher's place: the peer
// writes the settings file and sends the launcher's notices, then reads what
// the engine wrote, the log and the notices the engine sends back.

#include "Helpers/Settings/AppSettings.h"
#include "Shared/Defaults.h"
#include "Shared/OrvaneNotification.h"
#include "support/EngineProcess.h"
#include "support/FakeProxy.h"
#include "support/LauncherPeer.h"
#include "support/MalformedNotices.h"
#include "support/PrivateBus.h"
#include "support/WaitUntil.h"
#include "support/XKeyInjector.h"
#include "support/XvfbServer.h"

#include <QFile>

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr int xControlL = 37, xA = 38, xAltL = 64, xSpace = 65;
constexpr qint64 kDefaultHoldKey = 61;

QString settingsPath() { return AppSettings::defaultFilePath(); }

// What the launcher does to the engine's preferences: its own view, written through at once.
void writeSettings(const QVariantMap& values, const QStringList& removed = {})
{
    Defaults file(settingsPath());
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        file.set(it.key(), it.value());
    for (const QString& key : removed)
        file.remove(key);
    ASSERT_TRUE(file.synchronize());
}

bool stored(const QString& key) { return Defaults(settingsPath()).hasStoredValue(key); }

class LauncherLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.isRunning());
        if (!xserver.isRunning())
            GTEST_SKIP() << "Xvfb is not available";
        ASSERT_TRUE(keys.isOpen());
        ASSERT_TRUE(launcher.isConnected());
        ASSERT_TRUE(stranger.isConnected());
        ASSERT_TRUE(proxy.start());
        QFile::remove(EngineProcess::debugLogPath());
        QFile::remove(settingsPath());
    }

    // `trustThisProgram` false: the engine knows only its bundle's launcher, as installed.
    void startEngine(bool trustThisProgram = true)
    {
        QProcessEnvironment env = bus.environment();
        if (!trustThisProgram)
            env.remove(QStringLiteral("ORVANE_TEST_LAUNCHER_EXECUTABLE"));
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(xserver.display()));
        env.insert(QStringLiteral("ORVANE_PROXY_BASE"), proxy.baseUrl());
        engine = std::make_unique<EngineProcess>(env);
        ASSERT_TRUE(engine->start());
        ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("OrvaneEngine ready!"))) << engine->output().toStdString();
        ASSERT_TRUE(EngineProcess::logMessages().contains(QStringLiteral("Hotkey listener started successfully")));
    }

    // Returns once the engine has handled every notice sent before: notices are
    // handled in order, so the answer to one more shows the earlier ones are done.
    void settle()
    {
        const QString title = QStringLiteral("probe %1").arg(++m_probes);
        ASSERT_TRUE(launcher.post(OrvaneNotification::onboardingStep, title, {{OrvaneNotification::stepKey, 99}}));
        ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("Onboarding step: %1 (99)").arg(title)));
    }

    // The log lines the engine wrote since `from` lines, without the probes.
    static QStringList linesSince(qsizetype from)
    {
        QStringList out;
        for (const QString& line : EngineProcess::logMessages().mid(from))
            if (!line.contains(QStringLiteral("probe ")))
                out << line;
        return out;
    }

    void press(std::initializer_list<int> modifiers, int key) { keys.chord(modifiers, key); }

    PrivateBus bus;
    XvfbServer xserver;
    XKeyInjector keys{xserver.display()};
    FakeProxy proxy;
    LauncherPeer launcher{bus.address(), QStringLiteral("launcher-peer")};
    LauncherPeer stranger{bus.address(), QStringLiteral("stranger-peer")};
    std::unique_ptr<EngineProcess> engine;
    int m_probes = 0;
};

TEST_F(LauncherLinkTest, SettingsChangedReloadsWhenAnyOfTheFourValuesChanged)
{
    ASSERT_TRUE(launcher.claimLauncherName());
    startEngine();

    const QString holdKey = QString::number(kDefaultHoldKey);
    const struct {
        const char* what;
        QVariantMap write;
        QStringList remove;
        QString changed; // the change line, or empty when nothing may change
    } rows[] = {
        // Key code 0 is the A key, a real shortcut.
        {"A key with Super", {{QStringLiteral("hotkeyKeyCode"), 0}, {QStringLiteral("hotkeyModifiers"), 0x100000}}, {},
         QStringLiteral("Settings changed! hotkey: 49/524288 → 0/1048576, holdToTalk: false → false, holdKey: %1 → %1").arg(holdKey)},
        {"the same four values", {}, {}, QString()},
        {"hold key alone, hold-to-talk off", {{QStringLiteral("holdToTalkKeyCode"), 58}}, {},
         QStringLiteral("Settings changed! hotkey: 0/1048576 → 0/1048576, holdToTalk: false → false, holdKey: %1 → 58").arg(holdKey)},
        {"hold-to-talk on", {{QStringLiteral("holdToTalk"), true}}, {},
         QStringLiteral("Settings changed! hotkey: 0/1048576 → 0/1048576, holdToTalk: false → true, holdKey: 58 → 58")},
        // Without a stored key code the registered Space (49) applies with the rest.
        {"no key code stored", {{QStringLiteral("hotkeyModifiers"), 0x40000}}, {QStringLiteral("hotkeyKeyCode")},
         QStringLiteral("Settings changed! hotkey: 0/1048576 → 49/262144, holdToTalk: true → true, holdKey: 58 → 58")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        writeSettings(row.write, row.remove);
        const QString received = QStringLiteral("Received settingsChanged notification");
        const qsizetype handled = EngineProcess::logMessages().count(received);
        ASSERT_TRUE(launcher.post(OrvaneNotification::settingsChanged));
        // Whatever else the engine logs meanwhile, this notice's own line comes.
        ASSERT_TRUE(waitUntil([&] { return EngineProcess::logMessages().count(received) == handled + 1; }, 15000))
            << EngineProcess::logMessages().join('\n').toStdString();
        settle();
        const QStringList all = EngineProcess::logMessages();
        qsizetype at = -1;
        for (qsizetype n = 0; n <= handled; ++n)
            at = all.indexOf(received, at + 1);
        const QStringList lines = linesSince(at);
        EXPECT_EQ(lines.count(received), 1) << lines.join('\n').toStdString();
        if (row.changed.isEmpty()) {
            EXPECT_TRUE(lines.filter(QStringLiteral("Settings changed!")).isEmpty()) << lines.join('\n').toStdString();
            EXPECT_FALSE(lines.contains(QStringLiteral("Settings reloaded")));
        } else {
            EXPECT_EQ(lines.filter(QStringLiteral("Settings changed!")), QStringList{row.changed}) << lines.join('\n').toStdString();
            EXPECT_GT(lines.indexOf(row.changed), 0);
            EXPECT_GT(lines.indexOf(QStringLiteral("Settings reloaded")), lines.indexOf(row.changed));
        }
    }
    EXPECT_TRUE(engine->terminate());
}

TEST_F(LauncherLinkTest, VerifyShortcutArmsTheCheckAndTheNextPressStoresIt)
{
    ASSERT_TRUE(launcher.claimLauncherName());
    startEngine();

    // The launcher's new shortcut, Control+A (A is key code 0), and a stale verification.
    writeSettings({{QStringLiteral("hotkeyKeyCode"), 0}, {QStringLiteral("hotkeyModifiers"), 0x40000},
                   {QStringLiteral("shortcutVerified"), true}});
    ASSERT_TRUE(launcher.post(OrvaneNotification::verifyShortcut));
    settle();
    EXPECT_FALSE(stored(QStringLiteral("shortcutVerified")));
    const QStringList log = EngineProcess::logMessages();
    const qsizetype received = log.indexOf(QStringLiteral("Received verify shortcut notification from onboarding"));
    ASSERT_GE(received, 0);
    EXPECT_GT(log.indexOf(QStringLiteral("Verify shortcut: code=0 mods=262144")), received);
    EXPECT_GT(log.indexOf(QStringLiteral("Shortcut test mode enabled")), received);

    // The controller took up the new shortcut: pressing it is the verification.
    press({xControlL}, xA);
    ASSERT_TRUE(waitUntil([] { return Defaults(settingsPath()).boolean(QStringLiteral("shortcutVerified")); }, 10000));
    EXPECT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("Shortcut verified — hotkey works")));

    // The check is over: with the launcher open the next press does nothing.
    press({xControlL}, xA);
    EXPECT_TRUE(EngineProcess::waitForLogLine(
        QStringLiteral("[PIPE] Hotkey triggered but launcher is running (onboarding) — ignoring")));
    EXPECT_TRUE(engine->terminate());
}

TEST_F(LauncherLinkTest, EnterTestModeClearsTheOldResultsAndArmsTheShortcutUntilExit)
{
    ASSERT_TRUE(launcher.claimLauncherName());
    writeSettings({{QStringLiteral("testTranscriptionResult"), QStringLiteral("old result")},
                   {QStringLiteral("testTranscriptionRaw"), QStringLiteral("old raw")}});
    startEngine();

    ASSERT_TRUE(launcher.post(OrvaneNotification::enterTestMode));
    settle();
    EXPECT_FALSE(stored(QStringLiteral("testTranscriptionResult")));
    EXPECT_FALSE(stored(QStringLiteral("testTranscriptionRaw")));
    EXPECT_TRUE(EngineProcess::logMessages().contains(QStringLiteral("Received enterTestMode notification — arming test mode")));

    // Armed: the shortcut starts a test recording, the launcher's stop command ends it.
    press({xAltL}, xSpace);
    ASSERT_TRUE(launcher.waitToHear(OrvaneNotification::testRecordingStarted)) << launcher.heard().join(' ').toStdString();
    ASSERT_TRUE(launcher.post(OrvaneNotification::testStop));
    ASSERT_TRUE(launcher.waitToHear(OrvaneNotification::testRecordingStopped)) << launcher.heard().join(' ').toStdString();
    EXPECT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("[PIPE] TEST: Stopping test recording")));

    // The stop disarmed it; the launcher arms it again and takes it back.
    ASSERT_TRUE(launcher.post(OrvaneNotification::enterTestMode));
    ASSERT_TRUE(launcher.post(OrvaneNotification::exitTestMode));
    settle();
    EXPECT_TRUE(EngineProcess::logMessages().contains(QStringLiteral("Received exitTestMode notification — disarming test mode")));
    press({xAltL}, xSpace);
    EXPECT_TRUE(EngineProcess::waitForLogLine(
        QStringLiteral("[PIPE] Hotkey triggered but launcher is running (onboarding) — ignoring")));
    EXPECT_TRUE(engine->terminate());
}

// A launcher killed on its test step never sends exitTestMode: its name
// leaving the bus disarms the engine, so the next press is a real dictation.
TEST_F(LauncherLinkTest, LauncherLeavingTheBusDisarmsTestMode)
{
    ASSERT_TRUE(launcher.claimLauncherName());
    startEngine();
    ASSERT_TRUE(launcher.post(OrvaneNotification::enterTestMode));
    settle();
    ASSERT_TRUE(EngineProcess::logMessages().contains(QStringLiteral("Received enterTestMode notification — arming test mode")));

    launcher.releaseLauncherName();
    ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("Launcher left the session bus — disarming test mode")))
        << EngineProcess::logMessages().join('\n').toStdString();
    press({xAltL}, xSpace);
    ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("[PIPE] Hotkey triggered")))
        << EngineProcess::logMessages().join('\n').toStdString();
    EXPECT_FALSE(EngineProcess::logMessages().contains(QStringLiteral("[PIPE] Hotkey triggered (test mode armed)")));
    EXPECT_FALSE(launcher.heard().contains(OrvaneNotification::testRecordingStarted));
    EXPECT_TRUE(engine->terminate());
}

TEST_F(LauncherLinkTest, OnboardingStepIsLoggedCountedAndStepZeroPrewarms)
{
    ASSERT_TRUE(launcher.claimLauncherName());
    startEngine();
    const QString prewarm = QStringLiteral("[PIPE] PREWARM: Starting pipeline pre-warm for onboarding");
    const struct {
        QString title;
        QVariantMap info;
        QString line;
        QString event;
        bool prewarms;
    } rows[] = {
        {QStringLiteral("Welcome"), {{QStringLiteral("step"), 0}}, QStringLiteral("Onboarding step: Welcome (0)"),
         QStringLiteral("[ANALYTICS] onboarding_step step_name=Welcome step_number=0"), true},
        {QStringLiteral("Accessibility"), {{QStringLiteral("step"), 3}}, QStringLiteral("Onboarding step: Accessibility (3)"),
         QStringLiteral("[ANALYTICS] onboarding_step step_name=Accessibility step_number=3"), false},
        // No title and no payload.
        {QString(), {}, QStringLiteral("Onboarding step: unknown (0)"),
         QStringLiteral("[ANALYTICS] onboarding_step step_name=unknown step_number=0"), true},
        // A step that is not an integer counts as 0.
        {QStringLiteral("Shortcut"), {{QStringLiteral("step"), QStringLiteral("4")}}, QStringLiteral("Onboarding step: Shortcut (0)"),
         QStringLiteral("[ANALYTICS] onboarding_step step_name=Shortcut step_number=0"), true},
    };
    int prewarms = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line.toStdString());
        const qsizetype before = EngineProcess::logMessages().size();
        ASSERT_TRUE(launcher.post(OrvaneNotification::onboardingStep, row.title, row.info));
        settle();
        const QStringList lines = linesSince(before);
        const qsizetype at = lines.indexOf(row.line);
        ASSERT_GE(at, 0) << lines.join('\n').toStdString();
        EXPECT_GT(lines.indexOf(row.event), at) << lines.join('\n').toStdString();
        EXPECT_EQ(lines.contains(prewarm), row.prewarms) << lines.join('\n').toStdString();
        // Each pre-warm runs to its end before the next row.
        prewarms += row.prewarms ? 1 : 0;
        ASSERT_TRUE(waitUntil([&] {
            return EngineProcess::logMessages().count(QStringLiteral("[PIPE] PREWARM: Pipeline pre-warm complete")) == prewarms;
        }, 15000));
    }
    // The installed engine's pre-warm found its bundled speech sample and uploaded it.
    QFile sample(qEnvironmentVariable("ORVANE_BINARY_DIR") + QStringLiteral("/engine/Resources/prewarm-sample.wav"));
    ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
    const QByteArray wav = sample.readAll();
    EXPECT_TRUE(waitUntil([&] {
        for (const FakeRequest& r : proxy.requestsTo("/transcribe", "POST"))
            if (r.body.contains(wav))
                return true;
        return false;
    }, 10000));
    EXPECT_TRUE(engine->terminate());
}

TEST_F(LauncherLinkTest, NoticesFromAnyoneButTheLauncherAreIgnored)
{
    writeSettings({{QStringLiteral("testTranscriptionResult"), QStringLiteral("kept")},
                   {QStringLiteral("shortcutVerified"), true}});
    startEngine();

    // Nobody holds the launcher's name yet, and then someone else speaks while it does.
    for (bool launcherRuns : {false, true}) {
        if (launcherRuns) {
            ASSERT_TRUE(launcher.claimLauncherName());
        }
        for (const QString& name : OrvaneNotification::toEngine()) {
            ASSERT_TRUE(stranger.post(name, QStringLiteral("Welcome"), {{QStringLiteral("step"), 0}}));
            ASSERT_TRUE(EngineProcess::waitForLogLine(
                QStringLiteral("Ignoring %1 from %2 — not sent by the launcher").arg(name, stranger.uniqueName())));
        }
    }
    const QStringList log = EngineProcess::logMessages();
    EXPECT_TRUE(log.filter(QStringLiteral("Received ")).isEmpty());
    EXPECT_TRUE(log.filter(QStringLiteral("Onboarding step")).isEmpty());
    EXPECT_TRUE(stored(QStringLiteral("testTranscriptionResult")));
    EXPECT_TRUE(stored(QStringLiteral("shortcutVerified")));

    // The launcher itself is heard.
    ASSERT_TRUE(launcher.post(OrvaneNotification::enterTestMode));
    settle();
    EXPECT_FALSE(stored(QStringLiteral("testTranscriptionResult")));
    EXPECT_TRUE(engine->terminate());
}

// A notice of another shape once crashed the engine (any program can send it).
TEST_F(LauncherLinkTest, NoticesOfAnotherShapeAreLoggedAndIgnored)
{
    ASSERT_TRUE(launcher.claimLauncherName());
    startEngine();
    for (const MalformedNotice& notice : malformedNotices()) {
        ASSERT_TRUE(launcher.postArguments(OrvaneNotification::onboardingStep, notice.arguments));
        ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("Ignoring %1 from %2 — malformed arguments (%3)")
                                                      .arg(OrvaneNotification::onboardingStep, launcher.uniqueName(),
                                                           notice.signature)))
            << notice.signature.toStdString();
    }
    settle(); // still running, still listening
    EXPECT_TRUE(engine->terminate());
}

// The launcher quits after starting the engine, so any program may take its
// name: it is heard only when it runs the launcher installed beside the engine.
TEST_F(LauncherLinkTest, AProgramHoldingTheLaunchersNameIsNotTheLauncher)
{
    writeSettings({{QStringLiteral("testTranscriptionResult"), QStringLiteral("kept")}});
    ASSERT_TRUE(launcher.claimLauncherName());
    startEngine(false);
    ASSERT_TRUE(launcher.post(OrvaneNotification::enterTestMode));
    ASSERT_TRUE(EngineProcess::waitForLogLine(QStringLiteral("Ignoring %1 from %2 — not sent by the launcher")
                                                  .arg(OrvaneNotification::enterTestMode, launcher.uniqueName())));
    EXPECT_TRUE(stored(QStringLiteral("testTranscriptionResult")));
    EXPECT_TRUE(engine->terminate());
}

} // namespace
