// Start-up and shut-down order of the engine, with every service recorded.

#include "App/AppDelegate.h"
#include "Core/Dictation/RecordingController.h"
#include "Helpers/Base/DebugLog.h"
#include "Helpers/Base/LogLineBudget.h"
#include "Helpers/Secrets/KeychainHelper.h"
#include "Helpers/Settings/AppSettings.h"
#include "Helpers/Telemetry/UsageTracker.h"
#include "Shared/OrvaneNotification.h"
#include "platform/SessionBus.h"
#include "support/EngineProcess.h"
#include "support/FakeControllerParts.h"
#include "support/FakeKeychain.h"
#include "support/LauncherPeer.h"
#include "support/LogTail.h"
#include "support/MalformedNotices.h"
#include "support/fake/ManualScheduler.h"
#include "support/RecordingMenuBar.h"
#include "support/SharedControllerParts.h"
#include "support/SilentMenuBar.h"
#include "support/WaitUntil.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Service hooks write into the debug log, so hooks and log lines share one order.
class RecordingServices : public EngineServices {
public:
    // Defaults to winning the single-instance claim. The duplicate tests replace it with a lost
    // claim that carries the running engine's PID and an optional note.
    BusNameClaim claim{true, std::nullopt, {}};
    std::optional<QString> token;
    int controllerStopListening = 0;

    // Stands in for the recording controller. Commands land in calls, while stopListening goes
    // through the log, so its place among the shut-down lines can be checked.
    class Controller : public RecordingControllerInterface {
    public:
        explicit Controller(RecordingServices& s) : services(s) {}
        RecordingServices& services;
        QStringList calls;
        void startRecording() override { calls << QStringLiteral("start"); }
        void stopRecording() override { calls << QStringLiteral("stop"); }
        void cancelRecording() override { calls << QStringLiteral("cancel"); }
        RecordingState state() const override { return current; }
        // state() returns this value, so a test chooses which state a pill click sees.
        RecordingState current = RecordingState::recording;
        void reloadSettings() override { calls << QStringLiteral("reload"); }
        void retryTranscription(const QString& f, const QString& id) override { calls << f + QLatin1Char('|') + id; }
        void stopListening() override { mark("controller.stopListening"); }
        void mark(const char* what) { services.mark(what); }
    };
    Controller* controller = nullptr;

    // Each hook writes "HOOK <name>" through the same DebugLog as the delegate, so the expected
    // lists below compare hooks and log lines in one order.
    void mark(const char* what) { DebugLog::shared().log(QStringLiteral("HOOK ") + QLatin1String(what)); }

    BusNameClaim claimSingleInstance() override { return claim; }
    void prepareDeviceToken() override { mark("prepareDeviceToken"); }
    void logVPNStatus() override { mark("logVPNStatus"); }
    void checkProxyConnectivity() override { mark("checkProxyConnectivity"); }
    // The completion runs at once with token. With no token the log says registration is deferred;
    // with one it logs a shortened form, checked in TokenLineShowsOnlyItsFirstEightCharacters.
    void registerDeviceToken(TokenCompletion completion) override
    {
        mark("registerDeviceToken");
        completion(token);
    }
    // The delegate owns the controller; only a raw pointer is kept here. It stays nullptr when
    // start-up stops before this hook.
    std::unique_ptr<RecordingControllerInterface> makeRecordingController(AppDelegate&) override
    {
        mark("makeRecordingController");
        auto c = std::make_unique<Controller>(*this);
        controller = c.get();
        return c;
    }
    void startAudioDeviceListener() override { mark("startAudioDeviceListener"); }
    void stopAudioDeviceListener() override { mark("stopAudioDeviceListener"); }
    void checkPermissions(AppDelegate&) override { mark("checkPermissions"); }
    void startHotkeyListener(AppDelegate&) override { mark("startHotkeyListener"); }
    void preloadOnDeviceModel() override { mark("preloadOnDeviceModel"); }
    void logMetricsSummary() override { mark("logMetricsSummary"); }
    void startMetricsFlushTimer() override { mark("startMetricsFlushTimer"); }
    void stopMetricsFlushTimer() override { mark("stopMetricsFlushTimer"); }
    void cleanupExpiredRecordings() override { mark("cleanupExpiredRecordings"); }
    void cleanupOrphanedRecordings() override { mark("cleanupOrphanedRecordings"); }

    // The outcome answers' side.
    ManualScheduler pollClock;
    int microphonePolls = 0;
    QStringList notifications;
    void pollForMicrophonePermission(AppDelegate& delegate) override
    {
        ++microphonePolls;
        // A repeating one-second timer on pollClock is parked in the delegate's
        // micPermissionTimer. pollClock is never advanced, so the timer never fires and simply
        // stays held.
        delegate.micPermissionTimer = ScopedTimer(&pollClock, pollClock.schedule(std::chrono::seconds(1), [] {}, true));
    }
    void showDesktopNotification(const QString& identifier, const QString& title, const QString&) override
    {
        // Only the identifier and title are recorded; the body is ignored.
        notifications << identifier + QLatin1Char('|') + title;
    }
};

class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fake keychain is installed before any delegate is built, and TearDown removes it.
        KeychainHelper::setBackend(std::make_shared<FakeKeychain>());
        DebugLog::shared(); // banner lines first, so they are not counted as start-up lines
        // Everything before this index belongs to earlier tests or to the banner; newMessages()
        // returns only what came after.
        logStart = messages().size();
    }
    void TearDown() override
    {
        // AppSettings::shared() outlives each test, so the visual-feedback flag that one test
        // turns off is put back here.
        KeychainHelper::setBackend(nullptr);
        AppSettings::shared().setShowVisualFeedback(true);
    }
    static QStringList messages() { return EngineProcess::logMessages(); }
    QStringList newMessages() const { return messages().mid(logStart); }
    StatusBarFactory factory()
    {
        // Logs "HOOK statusBarFactory" so that building the status bar takes its place in the
        // start-up order. It wires the three callbacks into a RecordingStatusBar on the shared
        // journal and keeps a raw pointer so the test can fire them; the fourth argument is
        // ignored.
        return [this](auto start, auto stop, auto settings, auto /*suppressShortcut*/) {
            DebugLog::shared().log(QStringLiteral("HOOK statusBarFactory"));
            auto bar = std::make_unique<RecordingStatusBar>(journal);
            bar->onStart = std::move(start);
            bar->onStop = std::move(stop);
            bar->onSettingsChanged = std::move(settings);
            statusBar = bar.get();
            return bar;
        };
    }

    // The pill and the status bar, and the indicator in the outcome tests, all append to this one
    // journal, so their calls can be compared across objects in order.
    CallJournal journal;
    RecordingPill pill{journal};
    // What the start-up tests do not look at.
    SilentIndicator quietIndicator;
    RecordingStatusBar* statusBar = nullptr;
    RecordingServices services;
    qsizetype logStart = 0;
};

TEST_F(AppDelegateTest, StartUpRunsEveryStepInOrder)
{
    // Both grant flags are stored before start-up; after it, the test expects them gone from the
    // stored defaults.
    AppSettings::shared().defaults().set(QStringLiteral("accessibilityGranted"), true);
    AppSettings::shared().defaults().set(QStringLiteral("microphoneGranted"), true);
    AppDelegate delegate(services, pill, quietIndicator, factory());
    ASSERT_TRUE(delegate.applicationDidFinishLaunching());

    QStringList got = newMessages();
    // Lines starting with "Updater" or "Notification permission" are dropped; every other line
    // must match the fixed order exactly.
    got.removeIf([](const QString& m) { return m.startsWith(QStringLiteral("Updater")) || m.startsWith(QStringLiteral("Notification permission")); });
    const QStringList expected{
        QStringLiteral("OrvaneEngine starting..."),
        QStringLiteral("HOOK prepareDeviceToken"),
        QStringLiteral("HOOK logVPNStatus"),
        QStringLiteral("HOOK checkProxyConnectivity"),
        QStringLiteral("Setting up status bar..."),
        QStringLiteral("HOOK statusBarFactory"),
        QStringLiteral("Status bar setup complete"),
        QStringLiteral("HOOK registerDeviceToken"),
        QStringLiteral("Device token registration deferred (will use app token)"),
        QStringLiteral("Setting up recording controller..."),
        QStringLiteral("HOOK makeRecordingController"),
        QStringLiteral("HOOK startAudioDeviceListener"),
        QStringLiteral("Recording controller setup complete"),
        QStringLiteral("Checking permissions (handled by launcher)..."),
        QStringLiteral("HOOK checkPermissions"),
        QStringLiteral("Permission check complete"),
        QStringLiteral("Setting up hotkey listener..."),
        QStringLiteral("HOOK startHotkeyListener"),
        QStringLiteral("HOOK preloadOnDeviceModel"),
        QStringLiteral("HOOK logMetricsSummary"),
        QStringLiteral("HOOK startMetricsFlushTimer"),
        QStringLiteral("HOOK cleanupExpiredRecordings"),
        QStringLiteral("HOOK cleanupOrphanedRecordings"),
        QStringLiteral("OrvaneEngine ready!"),
    };
    EXPECT_EQ(got, expected);
    EXPECT_EQ(journal.calls, (QStringList{QStringLiteral("statusBar.setUpdater"), QStringLiteral("pill.updateMicName"),
                                          QStringLiteral("pill.show")}));
    EXPECT_FALSE(AppSettings::shared().defaults().hasStoredValue(QStringLiteral("accessibilityGranted")));
    EXPECT_FALSE(AppSettings::shared().defaults().hasStoredValue(QStringLiteral("microphoneGranted")));
    // After start-up, the theme provider must be the shared AppSettings object itself.
    EXPECT_EQ(&OrvaneTheme::provider(), static_cast<const OrvaneThemeProvider*>(&AppSettings::shared()));
    ASSERT_NE(delegate.launcherObserver(), nullptr);
    // While the delegate runs, its launcher observer watches exactly the launcher's command names;
    // after shut-down it watches none.
    EXPECT_EQ(delegate.launcherObserver()->observedNames(), launcherCommandNames());

    // The popover, pill and retry callbacks reach the controller.
    statusBar->onStart();
    // A click on the pill stops a recording; on a processing pill it does
    // nothing: the dictation under way is neither stopped nor cancelled.
    services.controller->current = RecordingState::recording;
    pill.onStop();
    services.controller->current = RecordingState::processing;
    pill.onStop();
    statusBar->onSettingsChanged();
    statusBar->onRetry(QStringLiteral("rec.wav"), QStringLiteral("id-1"));
    // Traced: statusBar->onStart gives "start", the click while recording gives "stop", the click
    // while processing adds nothing, onSettingsChanged gives "reload", and the retry gives
    // "rec.wav|id-1".
    EXPECT_EQ(services.controller->calls, (QStringList{QStringLiteral("start"), QStringLiteral("stop"),
                                                       QStringLiteral("reload"), QStringLiteral("rec.wav|id-1")}));

    // Shut-down lines are taken from this point on, so start-up lines do not enter the comparison.
    const qsizetype beforeShutdown = messages().size();
    delegate.applicationWillTerminate();
    EXPECT_EQ(messages().mid(beforeShutdown),
              (QStringList{QStringLiteral("OrvaneEngine shutting down..."), QStringLiteral("HOOK stopAudioDeviceListener"),
                           QStringLiteral("HOOK stopMetricsFlushTimer"), QStringLiteral("HOOK controller.stopListening")}));
    EXPECT_TRUE(delegate.launcherObserver()->observedNames().isEmpty());
}

TEST_F(AppDelegateTest, TokenLineShowsOnlyItsFirstEightCharacters)
{
    // "ovd_abcdefghijklmnop" should appear as "ovd_abcd..."; the next check looks through the
    // whole log, not only this test's lines, for the following eight characters "efghijkl".
    services.token = QStringLiteral("ovd_abcdefghijklmnop");
    AppDelegate delegate(services, pill, quietIndicator, factory());
    ASSERT_TRUE(delegate.applicationDidFinishLaunching());
    const QStringList got = newMessages();
    EXPECT_TRUE(got.contains(QStringLiteral("Device token ready: ovd_abcd...")));
    EXPECT_FALSE(messages().join(QLatin1Char('\n')).contains(QStringLiteral("efghijkl")));
    delegate.applicationWillTerminate();
}

TEST_F(AppDelegateTest, WithoutVisualFeedbackThePillIsNotShownButGetsItsMicName)
{
    // The setting is turned off before the delegate is built; TearDown turns it back on.
    AppSettings::shared().setShowVisualFeedback(false);
    AppDelegate delegate(services, pill, quietIndicator, factory());
    ASSERT_TRUE(delegate.applicationDidFinishLaunching());
    EXPECT_TRUE(journal.calls.contains(QStringLiteral("pill.updateMicName")));
    EXPECT_FALSE(journal.calls.contains(QStringLiteral("pill.show")));
    delegate.applicationWillTerminate();
}

TEST_F(AppDelegateTest, ADuplicateQuitsBeforeTouchingAnything)
{
    AppSettings::shared().defaults().set(QStringLiteral("accessibilityGranted"), true);
    // A lost claim held by PID 4242 with no note: start-up must stop at once, log exactly one
    // line, make no journal calls, build no controller, and leave accessibilityGranted stored (a
    // full start-up removes it).
    services.claim = BusNameClaim{false, 4242u, {}};
    AppDelegate delegate(services, pill, quietIndicator, factory());
    bool terminated = false;
    QObject::connect(&delegate, &AppDelegate::terminateRequested, [&] { terminated = true; });

    EXPECT_FALSE(delegate.applicationDidFinishLaunching());
    EXPECT_TRUE(terminated);
    const QStringList got = newMessages();
    EXPECT_EQ(got, QStringList{QStringLiteral("Another OrvaneEngine instance already running (PID 4242) — quitting duplicate")});
    EXPECT_TRUE(journal.calls.isEmpty());
    EXPECT_EQ(services.controller, nullptr);
    EXPECT_TRUE(AppSettings::shared().defaults().boolean(QStringLiteral("accessibilityGranted")));

    // Shut-down after a stopped start-up does nothing and fails nowhere.
    delegate.applicationWillTerminate();
    // Shutting down after the stopped start-up adds no log line at all.
    EXPECT_EQ(newMessages(), got);
}

// The duplicate may be the engine that cleared what stood in the lock's place
// before the other took the lock: the running engine's log still says what.
TEST_F(AppDelegateTest, ADuplicateThatClearedTheLocksPlaceSaysSoBeforeQuitting)
{
    const QString note = QStringLiteral("/run/user/1000/com.kestrelworks.orvane.engine.lock was a FIFO, not a regular file of "
                                        "this user's: removed; made afresh");
    // The note is logged after "Single-instance check: " and ahead of the quitting line.
    services.claim = BusNameClaim{false, 4242u, note};
    AppDelegate delegate(services, pill, quietIndicator, factory());

    EXPECT_FALSE(delegate.applicationDidFinishLaunching());
    EXPECT_EQ(newMessages(), (QStringList{QStringLiteral("Single-instance check: ") + note,
                                          QStringLiteral("Another OrvaneEngine instance already running (PID 4242) — quitting duplicate")}));
    EXPECT_TRUE(journal.calls.isEmpty());
    delegate.applicationWillTerminate();
}

// Any program on the session bus can send the launcher's notices, of any shape
// and as fast as it likes: the log takes the first few of a kind whole, then
// only their count per minute, and whole lines again after a quiet minute.
TEST_F(AppDelegateTest, RefusedNoticesGrowTheLogByABoundedAmount)
{
    ManualScheduler clock;
    // The budget's minute then moves only when clock.advance is called. Restore puts the shared
    // scheduler back even if an ASSERT below leaves the test early.
    Scheduler::setShared(&clock);
    struct Restore {
        ~Restore() { Scheduler::setShared(nullptr); }
    } restore;
    AppDelegate delegate(services, pill, quietIndicator, factory());
    ASSERT_TRUE(delegate.applicationDidFinishLaunching());
    // Whoever else on this bus sends it is counted alike.
    const QString name = OrvaneNotification::testStop;
    qint64 refused = 0;
    QObject::connect(delegate.launcherObserver(), &NoticeObserver::noticeRejected,
                     [&](const QString& notice, const QString&) { refused += notice == name ? 1 : 0; });
    // A second connection to the same session bus, under another name, so its notices do not come
    // from the launcher.
    LauncherPeer stranger(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("stranger"));
    ASSERT_TRUE(stranger.isConnected());
    const std::vector<MalformedNotice> shapes = malformedNotices();
    const QString logPath = DebugLog::shared().logPath();
    const qint64 sizeBefore = QFileInfo(logPath).size();
    LogTail log;

    constexpr int kNotices = 20'000;
    for (int i = 0; i < kNotices; ++i)
        ASSERT_TRUE(stranger.postArguments(name, shapes[size_t(i) % shapes.size()].arguments));
    // Waits up to 120 seconds for all 20,000 rejections to be reported through noticeRejected.
    ASSERT_TRUE(waitUntil([&] { return refused >= kNotices; }, 120000)) << refused;
    const auto whole = [&] {
        // Counts only the whole refusal lines for this notice name; the sender appears as a unique
        // bus name such as ":1.42".
        return log.messages().filter(QRegularExpression(QStringLiteral("^Ignoring %1 from :[0-9.]+ — not sent by the launcher$")
                                                            .arg(QRegularExpression::escape(name))))
            .size();
    };
    EXPECT_EQ(whole(), LogLineBudget::kWholeLines);

    // The minute's count, once the minute is over (nothing else delivered meanwhile).
    const qint64 leftOut = refused - LogLineBudget::kWholeLines;
    // With 20,000 refused and kWholeLines logged whole, the summary given after one period must
    // report 20,000 − kWholeLines more.
    clock.advance(LogLineBudget::kPeriod);
    EXPECT_TRUE(log.messages().contains(
        QStringLiteral("Ignored %1 more %2 notice(s) not sent by the launcher in the last minute").arg(leftOut).arg(name)))
        << log.text().right(2000).toStdString();
    // However many notices are refused, the log may grow by less than 4096 bytes.
    EXPECT_LT(QFileInfo(logPath).size() - sizeBefore, 4096) << "20,000 refusals";

    // A quiet minute later, the next one is told whole again.
    clock.advance(LogLineBudget::kPeriod);
    // After a second quiet period, one more notice is logged whole again, so the whole-line count
    // rises by exactly one.
    ASSERT_TRUE(stranger.postArguments(name, shapes.front().arguments));
    ASSERT_TRUE(waitUntil([&] { return whole() == LogLineBudget::kWholeLines + 1; }, 10000));
    delegate.applicationWillTerminate();
}

TEST_F(AppDelegateTest, TheMicrophoneRepairKeepsAnEngineWithoutALauncherRunning)
{
    // This test program lives in the build tree, in no launcher's bundle.
    AppDelegate delegate(services, pill, quietIndicator, factory());
    bool terminated = false;
    QObject::connect(&delegate, &AppDelegate::terminateRequested, [&] { terminated = true; });
    // The test binary has no launcher beside it, so the relaunch must log one line and must not
    // ask to terminate.
    delegate.relaunchThroughLauncher();
    EXPECT_FALSE(terminated);
    EXPECT_EQ(newMessages(), QStringList{QStringLiteral("Relaunch: no launcher next to this engine; staying up")});
}

// The shell's answers to each dictation's outcome.
class AppDelegateOutcomeTest : public AppDelegateTest {
protected:
    void SetUp() override
    {
        AppDelegateTest::SetUp();
        // A real RecordingController is built from fakes. The grabber returns no key grabber, and
        // launcherIsRunning always reports false.
        RecordingController::Parts parts;
        parts.pill = &pill;
        parts.indicator = &indicator;
        parts.recorder = std::make_unique<FakeRecorder>();
        parts.stream = std::make_unique<FakeStream>();
        parts.grabber = [] { return std::unique_ptr<GlobalKeyGrabber>(); };
        parts.launcherIsRunning = [] { return false; };
        controller = std::make_unique<RecordingController>(withSharedParts(std::move(parts)));
    }
    void TearDown() override
    {
        // The controller is destroyed before the base fixture resets the shared settings and the
        // keychain.
        controller.reset();
        AppDelegateTest::TearDown();
    }

    RecordingIndicator indicator{journal};
    // Declared after indicator, so it is built with the journal-backed indicator;
    // applicationDidFinishLaunching is never called on it.
    AppDelegate delegate{services, pill, indicator, factory()};
    std::unique_ptr<RecordingController> controller;
};

TEST_F(AppDelegateOutcomeTest, FailuresShowOnlyThePermissionDeviceAndKeyMessages)
{
    struct Case {
        const char* name;
        RecordingFailure error;
        QStringList shown;
        int polls;
    };
    const QString warning = QStringLiteral("pill.showMicrophoneWarning");
    // The cases run in order on one delegate and one set of services, so polls is a running total:
    // the first permission failure raises it to 1, and the second, made while the poll timer is
    // still held, leaves it at 1, as do all later cases.
    const Case cases[] = {
        {"no microphone permission", RecordingError::noMicrophonePermission,
         {warning, QStringLiteral("indicator.showError:Grant mic access & restart app")}, 1},
        {"a second one while the poll runs", RecordingError::noMicrophonePermission,
         {warning, QStringLiteral("indicator.showError:Grant mic access & restart app")}, 1},
        // A refused shortcut says why where the user looks, not only in the log.
        {"not configured", RecordingError::notConfigured,
         {QStringLiteral("indicator.showError:Please configure your API key in Settings")}, 1},
        {"transcription failed", RecordingError::transcriptionFailed, {}, 1},
        {"recorder", AudioRecorderError{AudioRecorderError::Kind::audioSystem, QStringLiteral("unplugged")},
         {warning, QStringLiteral("indicator.showError:Mic error - check audio device")}, 1},
        {"client error", TranscriptionClientError{QStringLiteral("The request timed out.")}, {}, 1},
    };
    for (const Case& c : cases) {
        // The journal is cleared for each case, but services.microphonePolls and the log are not.
        journal.calls.clear();
        delegate.recordingControllerDidFail(c.error);
        EXPECT_EQ(journal.calls, c.shown) << c.name;
        EXPECT_EQ(services.microphonePolls, c.polls) << c.name;
        // Every failure, shown to the user or not, logs its errorDescription after a fixed warning
        // prefix.
        EXPECT_TRUE(newMessages().contains(QStringLiteral("WARNING: Recording/Transcription error: ") + errorDescription(c.error)))
            << c.name;
    }
}

TEST_F(AppDelegateOutcomeTest, SuccessLogsItsLengthAndFeedsTheMilestonesAndTheFallBackShowsOnThePill)
{
    ManualScheduler clock;
    Scheduler::setShared(&clock);
    // Removing both keys makes the 500-word milestone look unseen; the 600 words added next take
    // usage past it.
    AppSettings::shared().defaults().remove(QStringLiteral("firstLaunchDate"));
    AppSettings::shared().defaults().remove(QStringLiteral("usageMilestone500"));
    UsageTracker::shared().addWords(600);
    // "private words here" is 18 characters, so only "[18 chars]" may reach the log, and none of
    // its words.
    delegate.recordingControllerDidTranscribe(QStringLiteral("private words here"));
    Scheduler::setShared(nullptr);
    EXPECT_TRUE(newMessages().contains(QStringLiteral("Transcription complete: [18 chars]")));
    EXPECT_FALSE(newMessages().join(QLatin1Char('\n')).contains(QStringLiteral("private")));
    // Exactly one desktop notification, for the 500-word milestone.
    EXPECT_EQ(services.notifications, QStringList{QStringLiteral("usageMilestone500|Orvane is working for you")});

    journal.calls.clear();
    delegate.recordingControllerDidFallbackToLocal(QStringLiteral("timeout"));
    // The pill's word, and the reason on the floating message.
    EXPECT_EQ(journal.calls, (QStringList{QStringLiteral("pill.showStatus:Used local:2"),
                                          QStringLiteral("indicator.showWarning:Cloud timed out \u2014 transcribed on this device")}));
    // The fallback reason, "timeout", appears in parentheses in the log line.
    EXPECT_TRUE(newMessages().contains(QStringLiteral("Cloud fallback (timeout) — used local transcription")));
}

} // namespace
