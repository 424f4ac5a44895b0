/*
 * Tests the monitor that checks microphone and keyboard-access permission, polls for each on a
 * manually driven scheduler, starts the hotkey listener once access exists, and reports
 * toggle-shortcut conflicts. The fixture wires a PermissionMonitor to fakes: a microphone whose
 * permission requests are kept as callbacks, a trust object that can record prompts and resets, a
 * host holding two timers, the active hotkey and a recording status bar, and a conflict detector
 * fed by a probe of taken key and modifier pairs. Tests read results from the settings file on
 * disk, from posted notices, from a journal of pill and banner calls and from log lines written
 * since SetUp. Banner updates travel through the Qt event queue, so tests drain it before checking
 * them.
 */
#include "App/PermissionMonitor.h"
#include "Core/Common/RecordingFeedback.h"
#include "Helpers/Base/DebugLog.h"
#include "Core/Shortcut/ShortcutConflictDetector.h"
#include "Helpers/Settings/AppSettings.h"
#include "Shared/KeyModifiers.h"
#include "Shared/OrvaneNotification.h"
#include "Shared/SharedSettingsKeys.h"
#include "Shared/ToggleShortcutConflict.h"
#include "platform/AccessibilityTrust.h"
#include "platform/MicrophoneAuthorization.h"
#include "platform/ShortcutGrabProbe.h"
#include "support/EngineProcess.h"
#include "support/fake/FakeMicrophone.h"
#include "support/fake/ManualScheduler.h"
#include "support/RecordingMenuBar.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

using namespace std::chrono_literals;

namespace {
using Status = MicrophoneAuthorization::Status;
namespace Mod = KeyModifiers;

// Counts prompts and keeps reset ids; when events is set, prompts and resets also go into one
// shared list, so a test can check their order against each other.
class FakeTrust : public AccessibilityTrust {
public:
    bool trusted = true;
    int prompts = 0;
    QStringList resets;
    // Not owned and null by default; it points at a list in a test's own scope, which must outlive
    // every call made while it is set.
    QStringList* events = nullptr;
    bool isProcessTrusted() override { return trusted; }
    bool isProcessTrustedWithPrompt() override
    {
        ++prompts;
        if (events)
            events->append(QStringLiteral("prompt"));
        // Prompting never changes the answer; tests simulate a grant by flipping trusted
        // themselves.
        return trusted;
    }
    bool resetEntry(const QString& id) override
    {
        resets.append(id);
        if (events)
            events->append(QStringLiteral("reset ") + id);
        // Every reset reports success.
        return true;
    }
};

// exists() decides whether a banner update queued earlier still reaches the status bar, and
// listenerStarts decides what startListening returns while the attempts are counted.
class FakeHost : public PermissionHost {
public:
    explicit FakeHost(CallJournal& journal) : statusBar(journal) {}
    bool alive = true;
    ScopedTimer mic, accessibility;
    ActiveHotkey hotkey;
    bool listenerStarts = true;
    int listenerStartCalls = 0;
    RecordingStatusBar statusBar;

    bool exists() const override { return alive; }
    ScopedTimer& micPermissionTimer() override { return mic; }
    ScopedTimer& accessibilityCheckTimer() override { return accessibility; }
    ActiveHotkey activeHotkey() const override { return hotkey; }
    void setActiveHotkey(const ActiveHotkey& value) override { hotkey = value; }
    bool startListening() override
    {
        ++listenerStartCalls;
        return listenerStarts;
    }
    // The override is const but must hand out a mutable controller, hence the const_cast on the
    // member.
    StatusBarController* statusBarController() const override { return const_cast<RecordingStatusBar*>(&statusBar); }
};

// Reports a shortcut as taken only for an exact key and modifier pair in taken, and records every
// key asked about so a test can check which keys were looked up.
class FakeProbe : public ShortcutGrabProbe {
public:
    std::set<std::pair<std::uint16_t, std::uint64_t>> taken;
    std::vector<std::uint16_t> askedKeys;
    bool isTakenByAnotherClient(std::uint16_t key, std::uint64_t mods) override
    {
        askedKeys.push_back(key);
        return taken.count({key, mods}) > 0;
    }
};

// Members are built in declaration order, which matters: dir before defaults and settings, journal
// before pill and host, probe and installed before the detector that uses them.
class PermissionMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log is process-wide and shared by all tests, so the count at start marks where this
        // test's lines begin.
        logStart = EngineProcess::logMessages().size();
        PermissionMonitor::Environment env;
        env.microphone = &microphone;
        env.accessibility = &trust;
        env.scheduler = &scheduler;
        env.settings = &settings;
        env.detector = &detector;
        env.pill = &pill;
        // These callbacks capture the fixture; the monitor is released in TearDown before the
        // members they touch are destroyed.
        env.postNotice = [this](const QString& name) { notices.append(name); };
        env.rightAltIsAltGr = [this] { return altGrLayout; };
        env.showWarning = [this](const QString& message) { warnings.append(message); };
        // Created last, after every object the environment points at already exists.
        monitor = std::make_unique<PermissionMonitor>(host, env);
    }
    void TearDown() override
    {
        monitor.reset();
    }
    // Log lines written since the test began.
    QStringList newLog() const { return EngineProcess::logMessages().mid(logStart); }
    // What another program reads from the settings file.
    bool storedOnDisk(const QString& key) const
    {
        // A separate reader of the same file, so the check sees what was written to disk rather
        // than a value held in memory.
        Defaults reader(dir.filePath(QStringLiteral("engine.json")));
        return reader.boolean(key);
    }
    // One pass of the event loop delivers the banner updates the monitor queued.
    void drainMainQueue() { QCoreApplication::processEvents(); }
    // Keeps journal entries that begin with "pill.", in the order they were made.
    QStringList pillCalls() const { return journal.calls.filter(QRegularExpression(QStringLiteral("^pill\\."))); }
    qsizetype bannerUpdates() const { return journal.calls.count(QStringLiteral("statusBar.showConflictWarning")); }

    // Declared before defaults, which takes a path inside it.
    QTemporaryDir dir;
    Defaults defaults{dir.filePath(QStringLiteral("engine.json"))};
    AppSettings settings{defaults, {}};
    ManualScheduler scheduler;
    FakeMicrophone microphone;
    FakeTrust trust;
    CallJournal journal;
    RecordingPill pill{journal};
    FakeHost host{journal};
    std::shared_ptr<FakeProbe> probe = std::make_shared<FakeProbe>();
    std::set<QString> installed;
    // Installed-program lookups read the installed set at call time, so a test can change it
    // between checks.
    ShortcutConflictDetector detector{probe, [this](const QString& id) { return installed.count(id) > 0; }};
    QStringList notices;
    // Flipped mid-test to change the layout answer the monitor sees.
    bool altGrLayout = false;
    QStringList warnings;
    std::unique_ptr<PermissionMonitor> monitor;
    qsizetype logStart = 0;
};

// Already authorised at start: the grant is stored, one notice is posted, the pill warning is
// cleared and nothing is scheduled.
TEST_F(PermissionMonitorTest, microphoneAuthorisedAtLaunchIsStoredAndAnnouncedWithoutAPoll)
{
    microphone.status = Status::authorized;
    monitor->checkPermissions();
    EXPECT_TRUE(storedOnDisk(QStringLiteral("microphoneGranted")));
    EXPECT_EQ(notices, QStringList{OrvaneNotification::micGranted});
    EXPECT_EQ(pillCalls(), QStringList{QStringLiteral("pill.clearMicrophoneWarning")});
    EXPECT_FALSE(host.mic.isActive());
    EXPECT_EQ(scheduler.pendingCount(), 0);
    EXPECT_TRUE(newLog().contains(QStringLiteral("Microphone access granted")));
}

// Denied at start begins the mic poll; the grant is only seen on a later tick.
TEST_F(PermissionMonitorTest, microphoneGrantedWhileDeniedIsSeenAtTheNextTick)
{
    microphone.status = Status::denied;
    monitor->checkPermissions();
    EXPECT_TRUE(newLog().contains(QStringLiteral("WARNING: Microphone access not granted — will poll")));
    EXPECT_TRUE(host.mic.isActive());
    EXPECT_TRUE(pillCalls().isEmpty()); // the start-up check shows no warning of its own

    // Ten seconds of ticks with access still denied post no notice.
    scheduler.advance(10s);
    EXPECT_TRUE(notices.isEmpty());
    microphone.status = Status::authorized;
    scheduler.advance(500ms); // the tick at 10.5 s
    EXPECT_EQ(notices, QStringList{OrvaneNotification::micGranted});
    EXPECT_TRUE(storedOnDisk(QStringLiteral("microphoneGranted")));
    EXPECT_EQ(pillCalls(), QStringList{QStringLiteral("pill.clearMicrophoneWarning")});
    EXPECT_FALSE(host.mic.isActive());
    EXPECT_EQ(scheduler.pendingCount(), 0);
    EXPECT_TRUE(newLog().contains(QStringLiteral("Microphone permission granted (via polling)!")));
    EXPECT_TRUE(microphone.requests.empty()); // the poll never asks the user
}

// The poll stops on its 120th tick, the 180 s noted below, and a later call may start it again.
TEST_F(PermissionMonitorTest, microphonePollGivesUpAfterTheHundredTwentiethTickAndCanStartAgain)
{
    microphone.status = Status::restricted;
    monitor->checkPermissions();
    // After 119 intervals the timer still runs and no timeout has been logged.
    scheduler.advance(PermissionMonitor::kPollInterval * 119);
    EXPECT_TRUE(host.mic.isActive());
    EXPECT_FALSE(newLog().contains(QStringLiteral("Mic permission polling timed out")));
    scheduler.advance(PermissionMonitor::kPollInterval); // 180 s
    EXPECT_FALSE(host.mic.isActive());
    EXPECT_EQ(scheduler.pendingCount(), 0);
    EXPECT_TRUE(newLog().contains(QStringLiteral("Mic permission polling timed out")));

    // A failed recording later finds the field empty and polls anew.
    monitor->pollForMicrophonePermission();
    // The timed-out poll left no running timer, so this call starts a new one rather than being
    // ignored.
    EXPECT_TRUE(host.mic.isActive());
    microphone.status = Status::authorized;
    scheduler.advance(PermissionMonitor::kPollInterval);
    EXPECT_EQ(notices, QStringList{OrvaneNotification::micGranted});
}

// Repeated poll requests while one runs leave a single scheduled task, so the grant is announced
// once.
TEST_F(PermissionMonitorTest, onlyOneMicrophonePollRunsAtATime)
{
    microphone.status = Status::denied;
    monitor->checkPermissions();
    monitor->pollForMicrophonePermission();
    monitor->pollForMicrophonePermission();
    EXPECT_EQ(scheduler.pendingCount(), 1);
    microphone.status = Status::authorized;
    scheduler.advance(5s);
    EXPECT_EQ(notices, QStringList{OrvaneNotification::micGranted});
}

// An undetermined status asks the user once per check; the recorded callbacks stand for the user's
// answer.
TEST_F(PermissionMonitorTest, undeterminedMicrophoneAsksAndActsOnTheAnswer)
{
    microphone.status = Status::notDetermined;
    monitor->checkPermissions();
    ASSERT_EQ(microphone.requests.size(), 1u);
    // A refusal falls back to polling and posts no notice.
    microphone.requests[0](false);
    EXPECT_TRUE(host.mic.isActive());
    EXPECT_TRUE(notices.isEmpty());

    // Stops that poll so the second check begins with no timer running.
    host.mic.cancel();
    monitor->checkPermissions();
    ASSERT_EQ(microphone.requests.size(), 2u);
    // Granting from the answer posts the notice and leaves no poll running.
    microphone.requests[1](true);
    EXPECT_EQ(notices, QStringList{OrvaneNotification::micGranted});
    EXPECT_FALSE(host.mic.isActive());
}

// Stored hotkey settings are copied into the host's active hotkey before the listener starts.
TEST_F(PermissionMonitorTest, trustedAtLaunchStartsTheListenerWithTheStoredShortcut)
{
    settings.setHotkeyKeyCode(40);
    settings.setHotkeyModifiers(Mod::kCommand);
    settings.setHoldToTalk(true);
    settings.setHoldToTalkKeyCode(96);
    trust.trusted = true;
    monitor->startHotkeyListener();

    EXPECT_TRUE(storedOnDisk(QStringLiteral("accessibilityGranted")));
    EXPECT_TRUE(storedOnDisk(QStringLiteral("accessibilityEverGranted")));
    EXPECT_EQ(notices, (QStringList{OrvaneNotification::accessibilityGranted, OrvaneNotification::shortcutConflictChecked}));
    EXPECT_EQ(host.listenerStartCalls, 1);
    EXPECT_EQ(host.hotkey.keyCode, 40);
    EXPECT_EQ(host.hotkey.modifiers, Mod::kCommand);
    EXPECT_TRUE(host.hotkey.holdToTalk);
    EXPECT_EQ(host.hotkey.holdToTalkKeyCode, 96);
    const QStringList log = newLog();
    EXPECT_TRUE(log.contains(QStringLiteral("Checking accessibility for hotkey: true")));
    // The logged mods value is the number Mod::kCommand holds, as set above.
    EXPECT_TRUE(log.contains(QStringLiteral("Hotkey settings: code=40, mods=1048576, holdToTalk=true, holdKey=96")));
    EXPECT_TRUE(log.contains(QStringLiteral("Hotkey listener started successfully")));
    EXPECT_FALSE(host.accessibility.isActive());
    EXPECT_TRUE(pillCalls().isEmpty());

    drainMainQueue(); // the banner is updated on the main queue: no conflict clears it
    EXPECT_EQ(bannerUpdates(), 1);
    EXPECT_FALSE(host.statusBar.conflict.has_value());
}

// With no earlier grant on record, missing access neither resets nor prompts; it shows the pill
// warning and polls.
TEST_F(PermissionMonitorTest, missingOnFirstInstallWarnsAndPollsWithoutResetOrPrompt)
{
    trust.trusted = false;
    monitor->startHotkeyListener();
    // The launcher reads a refusal, not a check still to come.
    EXPECT_EQ(Defaults(dir.filePath(QStringLiteral("engine.json"))).booleanValue(QStringLiteral("accessibilityGranted")),
              std::optional<bool>(false));
    EXPECT_TRUE(trust.resets.isEmpty());
    EXPECT_EQ(trust.prompts, 0);
    EXPECT_EQ(pillCalls(), QStringList{QStringLiteral("pill.showAccessibilityWarning")});
    EXPECT_TRUE(host.accessibility.isActive());
    EXPECT_EQ(host.listenerStartCalls, 0);
    EXPECT_TRUE(newLog().contains(QStringLiteral("Accessibility not granted yet — will poll and start hotkey listener when granted")));

    // Three seconds without trust change nothing; the grant set afterwards is found at the next
    // tick.
    scheduler.advance(3s);
    trust.trusted = true;
    scheduler.advance(PermissionMonitor::kPollInterval);
    // The pill warning is shown once at start and cleared once at the grant.
    EXPECT_EQ(pillCalls(), (QStringList{QStringLiteral("pill.showAccessibilityWarning"), QStringLiteral("pill.clearAccessibilityWarning")}));
    EXPECT_EQ(host.listenerStartCalls, 1);
    EXPECT_EQ(notices, (QStringList{OrvaneNotification::accessibilityGranted, OrvaneNotification::shortcutConflictChecked}));
    EXPECT_TRUE(storedOnDisk(QStringLiteral("accessibilityEverGranted")));
    EXPECT_TRUE(storedOnDisk(QStringLiteral("accessibilityGranted")));
    EXPECT_FALSE(host.accessibility.isActive());
    EXPECT_EQ(scheduler.pendingCount(), 0);
    EXPECT_TRUE(newLog().contains(QStringLiteral("Accessibility permission granted! Starting hotkey listener...")));
}

// With an earlier grant on record, missing access resets the engine's entry, then the launcher's,
// then prompts, in the order the shared events list shows.
TEST_F(PermissionMonitorTest, missingAfterAnEarlierGrantResetsBothEntriesThenPrompts)
{
    QStringList events;
    trust.events = &events;
    // Written straight to the defaults to stand for what an earlier run stored.
    defaults.set(QStringLiteral("accessibilityEverGranted"), true);
    trust.trusted = false;
    monitor->startHotkeyListener();
    EXPECT_EQ(events, (QStringList{QStringLiteral("reset com.kestrelworks.orvane.engine"),
                                   QStringLiteral("reset com.kestrelworks.orvane"), QStringLiteral("prompt")}));
    EXPECT_EQ(pillCalls(), QStringList{QStringLiteral("pill.showAccessibilityWarning")});
    EXPECT_TRUE(host.accessibility.isActive());
    const QStringList log = newLog();
    EXPECT_TRUE(log.contains(QStringLiteral("Keyboard access worked before: asking the desktop again")));
    EXPECT_TRUE(log.contains(QStringLiteral("Reset the desktop's stored keyboard-access grants")));
}

// After kMaxPollTicks intervals the poll stops for good; the warning stays and a later grant
// starts nothing.
TEST_F(PermissionMonitorTest, accessibilityPollTimesOutLeavingTheWarning)
{
    trust.trusted = false;
    monitor->startHotkeyListener();
    scheduler.advance(PermissionMonitor::kPollInterval * PermissionMonitor::kMaxPollTicks);
    EXPECT_FALSE(host.accessibility.isActive());
    EXPECT_EQ(scheduler.pendingCount(), 0);
    EXPECT_EQ(pillCalls(), QStringList{QStringLiteral("pill.showAccessibilityWarning")});
    EXPECT_EQ(host.listenerStartCalls, 0);
    EXPECT_TRUE(newLog().contains(QStringLiteral("Accessibility permission polling timed out")));
    // Trust arriving after the timeout is never seen, since no timer remains to check it.
    trust.trusted = true;
    scheduler.advance(10s);
    EXPECT_EQ(host.listenerStartCalls, 0);
}

// A shortcut held by another program is the usual reason the listener cannot
// take it: the banner must still name the clash and offer an alternative.
TEST_F(PermissionMonitorTest, listenerThatCannotTakeTheShortcutStillShowsTheConflict)
{
    // The listener refuses the shortcut, yet the conflict check still runs and its result reaches
    // the banner.
    host.listenerStarts = false;
    probe->taken = {{49, Mod::kOption}};
    monitor->startHotkeyListener();
    drainMainQueue();
    EXPECT_TRUE(newLog().contains(QStringLiteral("WARNING: Hotkey listener did not take the toggle shortcut")));
    ASSERT_EQ(bannerUpdates(), 1);
    ASSERT_TRUE(host.statusBar.conflict);
    // A shortcut the probe reports as taken counts as blocked, and the banner still carries a
    // suggestion.
    EXPECT_EQ(host.statusBar.conflict->severity, ConflictSeverity::blocked);
    EXPECT_TRUE(host.statusBar.conflict->suggestion);
}

// The launcher's pages show the engine's own verdict on its toggle shortcut:
// kept in the settings file (read by another program) and announced after
// each check, removed once the shortcut is free.
TEST_F(PermissionMonitorTest, toggleShortcutVerdictIsKeptForTheLauncherAndAnnounced)
{
    // Only this exact key and modifier pair is reported taken.
    probe->taken = {{49, Mod::kOption}};
    monitor->startHotkeyListener();
    drainMainQueue();
    // A new reader of the file, as another program would see it after the check.
    Defaults reader(dir.filePath(QStringLiteral("engine.json")));
    const auto record = ToggleShortcutConflict::fromMap(reader.object(SharedSettingsKeys::toggleShortcutConflict));
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->isAbout(49, Mod::kOption));
    EXPECT_EQ(record->message, QStringLiteral("Another application uses Alt+Space \u2014 this shortcut won't work"));
    ASSERT_TRUE(record->suggestionKeyCode);
    EXPECT_EQ(*record->suggestionKeyCode, 49);
    // The suggested alternative keeps the same key and adds kControl to the modifiers.
    EXPECT_EQ(record->suggestionModifiers, Mod::kControl | Mod::kOption);
    EXPECT_EQ(notices.count(OrvaneNotification::shortcutConflictChecked), 1);

    // Once the probe reports the shortcut free, the next check removes the stored record and posts
    // a second notice.
    probe->taken.clear();
    monitor->checkShortcutConflicts();
    Defaults later(dir.filePath(QStringLiteral("engine.json")));
    EXPECT_FALSE(later.object(SharedSettingsKeys::toggleShortcutConflict).isValid());
    EXPECT_EQ(notices.count(OrvaneNotification::shortcutConflictChecked), 2);
}

TEST_F(PermissionMonitorTest, bannerGetsTheFirstConflictOfTheHighestSeverity)
{
    struct Case {
        const char* name;
        ActiveHotkey hotkey;
        std::set<std::pair<std::uint16_t, std::uint64_t>> taken;
        std::set<QString> installed;
        // Empty means the banner is still updated once, but with no conflict.
        std::optional<QString> expectedSource;
    };
    const QString raycast = QStringLiteral("com.raycast.macos");
    const std::vector<Case> cases = {
        // likely (Raycast on Super+Space) then blocked (F5 held elsewhere): blocked wins.
        {"likely then blocked", {49, Mod::kCommand, true, 96}, {{96, 0}}, {raycast}, QStringLiteral("another application")},
        // blocked (Super+Space held elsewhere) then blocked (F11): the first stays.
        {"blocked then blocked", {49, Mod::kCommand, true, 103}, {{49, Mod::kCommand}, {103, 0}}, {}, QStringLiteral("another application")},
        // Right Alt as hold key: only the toggle shortcut is looked up.
        {"modifier hold key", {49, Mod::kCommand, true, 61}, {{61, 0}}, {raycast}, QStringLiteral("Raycast")},
        {"hold-to-talk off", {49, Mod::kControl, false, 96}, {{96, 0}}, {}, std::nullopt},
    };
    // The probe, installed set and journal are reset before each case, so bannerUpdates counts
    // only that case's check.
    for (const Case& c : cases) {
        host.hotkey = c.hotkey;
        probe->taken = c.taken;
        probe->askedKeys.clear();
        installed = c.installed;
        journal.calls.clear();
        monitor->checkShortcutConflicts();
        drainMainQueue();
        ASSERT_EQ(bannerUpdates(), 1) << c.name;
        const auto& shown = host.statusBar.conflict;
        ASSERT_EQ(shown.has_value(), c.expectedSource.has_value()) << c.name;
        if (shown) {
            EXPECT_EQ(shown->source, *c.expectedSource) << c.name;
        }
        // Key 61 is the hold key only in the third case; no case ever probes it, so only the
        // toggle shortcut is looked up there.
        EXPECT_EQ(std::count(probe->askedKeys.begin(), probe->askedKeys.end(), 61), 0) << c.name;
    }
    // The second case's blocked toggle shortcut is logged with its source and shortcut.
    EXPECT_TRUE(newLog().contains(QStringLiteral("Shortcut conflict: another application — Super+Space")));
}

// The host reports itself gone after the check but before the queue runs, so the queued update is
// dropped.
TEST_F(PermissionMonitorTest, noBannerOnceTheDelegateIsGone)
{
    probe->taken = {{49, Mod::kControl}};
    host.hotkey = {49, Mod::kControl, false, 61};
    monitor->checkShortcutConflicts();
    host.alive = false;
    drainMainQueue();
    EXPECT_EQ(bannerUpdates(), 0);
}

// An empty list gives nothing; a higher severity wins wherever it sits; among equals the earliest
// is kept, so in the last call likely beats possible and "a" beats the later "c".
TEST(PermissionMonitorMostSevere, keepsTheFirstOfTheStrongest)
{
    auto conflict = [](const char* source, ConflictSeverity severity) {
        return ShortcutConflict{QStringLiteral("Alt+Space"), QString::fromLatin1(source), severity, std::nullopt};
    };
    EXPECT_FALSE(PermissionMonitor::mostSevere({}).has_value());
    EXPECT_EQ(PermissionMonitor::mostSevere({conflict("a", ConflictSeverity::likely), conflict("b", ConflictSeverity::blocked)})->source,
              QStringLiteral("b"));
    EXPECT_EQ(PermissionMonitor::mostSevere({conflict("a", ConflictSeverity::blocked), conflict("b", ConflictSeverity::blocked)})->source,
              QStringLiteral("a"));
    EXPECT_EQ(PermissionMonitor::mostSevere({conflict("a", ConflictSeverity::likely), conflict("b", ConflictSeverity::possible),
                                             conflict("c", ConflictSeverity::likely)})->source,
              QStringLiteral("a"));
}
// A stored hold key that the layout makes AltGr is ignored by the listener
// (holding it types "@"): the floating message says so once a run.
TEST_F(PermissionMonitorTest, anAltGrHoldKeyIsToldOnceAtStart)
{
    // A Right Alt hold key stored as an earlier run would have left it.
    defaults.set(QStringLiteral("holdToTalk"), true);
    defaults.set(QStringLiteral("holdToTalkKeyCode"), 61);
    // With the layout answer false, no warning is shown.
    monitor->startHotkeyAndPollForChanges();
    EXPECT_TRUE(warnings.isEmpty()) << "Right Alt is Right Alt on a US layout";

    altGrLayout = true;
    // Two calls on an AltGr layout still produce one warning for the whole run.
    monitor->startHotkeyAndPollForChanges();
    monitor->startHotkeyAndPollForChanges(); // the launcher changed the shortcut
    EXPECT_EQ(warnings, QStringList{PermissionMonitor::kAltGrHoldKeyWarning});
    // The warning text is pinned exactly, since it is shown to the user.
    EXPECT_EQ(PermissionMonitor::kAltGrHoldKeyWarning,
              QStringLiteral("Hold key Right Alt is AltGr on this layout \u2014 choose another in Settings"));
}

} // namespace
