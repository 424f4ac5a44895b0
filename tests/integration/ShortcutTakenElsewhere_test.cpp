// The toggle shortcut held by another program (a window manager often takes
// Alt+Space) on the desktop's own display: the engine's controller keeps the
// hold-to-talk key and Escape, and the conflict banner names the clash.

#include "App/PermissionMonitor.h"
#include "Core/Dictation/RecordingController.h"
#include "Core/Shortcut/ShortcutConflictDetector.h"
#include "Helpers/Settings/AppSettings.h"
#include "Shared/OrvaneNotification.h"
#include "launcher/Onboarding/EngineConflictWatch.h"
#include "launcher/Onboarding/ShortcutNames.h"
#include "platform/AccessibilityTrust.h"
#include "support/FakeControllerParts.h"
#include "support/FakeKeychain.h"
#include "support/fake/FakeMicrophone.h"
#include "support/fake/FakeWindowSystem.h"
#include "support/LogTail.h"
#include "support/fake/ManualScheduler.h"
#include "support/RecordingMenuBar.h"
#include "support/SharedControllerParts.h"
#include "support/SilentMenuBar.h"
#include "support/WaitUntil.h"
#include "support/X11TestClient.h"
#include "support/XKeyInjector.h"

#include <QScopeGuard>
#include <X11/keysym.h>

#include <gtest/gtest.h>

namespace {
constexpr int xEscape = 9, xF5 = 71;

// Always reports the process as trusted, so the controller's trust checks pass; resetEntry always
// reports failure.
class TrustedDesktop : public AccessibilityTrust {
public:
    bool isProcessTrusted() override { return true; }
    bool isProcessTrustedWithPrompt() override { return true; }
    bool resetEntry(const QString&) override { return false; }
};

// The application delegate's side of the checks, over the real controller.
class ControllerHost : public PermissionHost {
public:
    // The monitor reports the clash through statusBarController(), so it lands in
    // statusBar.conflict, which the test waits on.
    ControllerHost(RecordingController& controller, CallJournal& journal) : controller(controller), statusBar(journal) {}
    RecordingController& controller;
    RecordingStatusBar statusBar;
    ScopedTimer mic, accessibility;
    ActiveHotkey hotkey;
    bool exists() const override { return true; }
    ScopedTimer& micPermissionTimer() override { return mic; }
    ScopedTimer& accessibilityCheckTimer() override { return accessibility; }
    ActiveHotkey activeHotkey() const override { return hotkey; }
    void setActiveHotkey(const ActiveHotkey& value) override { hotkey = value; }
    bool startListening() override { return controller.startListening(); }
    // The const interface method hands out a non-const pointer to the member, hence the cast.
    StatusBarController* statusBarController() const override { return const_cast<RecordingStatusBar*>(&statusBar); }
};

TEST(ShortcutTakenElsewhere, HoldKeyAndEscapeStayAndTheBannerNamesTheClash)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "no desktop display";
    X11TestClient windowManager;
    XKeyInjector keys(qgetenv("DISPLAY"));
    ASSERT_TRUE(windowManager.connected());
    ASSERT_TRUE(keys.isOpen());
    // The other client grabs Alt+Space before the engine starts, so the engine's own grab of that
    // combination meets a clash.
    ASSERT_TRUE(windowManager.grabKey(XK_space, X11TestClient::kAlt));

    qputenv("ORVANE_PROXY_BASE", "http://127.0.0.1:9");
    KeychainHelper::setBackend(std::make_shared<FakeKeychain>());
    TrustedDesktop trust;
    FakeMicrophone microphone;
    FakeWindowSystem windows;
    ManualScheduler scheduler;
    CallJournal journal;
    RecordingPill pill{journal};
    SilentIndicator indicator;
    AccessibilityTrust::setShared(&trust);
    MicrophoneAuthorization::setShared(&microphone);
    WindowSystem::setShared(&windows);
    AppSettings& settings = AppSettings::shared();
    // Key 49 with 0x80000 is the pair the log below names "Alt+Space", the combination grabbed
    // above. F5 is set as the hold key that is pressed later.
    settings.setHotkeyKeyCode(49);
    settings.setHotkeyModifiers(0x80000);
    settings.setHoldToTalk(true);
    settings.setHoldToTalkKeyCode(96); // F5

    {
        RecordingController::Parts parts;
        auto recorder = std::make_unique<FakeRecorder>();
        FakeRecorder* rec = recorder.get();
        parts.recorder = std::move(recorder);
        parts.stream = std::make_unique<FakeStream>();
        parts.scheduler = &scheduler;
        parts.launcherIsRunning = [] { return false; };
        parts.playStartSound = [] {};
        parts.pill = &pill;
        parts.indicator = &indicator;
        parts.trust = &trust;
        parts.windows = &windows;
        RecordingController controller(withSharedParts(std::move(parts)));
        ControllerHost host(controller, journal);
        PermissionMonitor::Environment env = PermissionMonitor::Environment::desktop(
            pill, indicator, [&controller](quint16 key, quint64 mods) { return controller.holdsShortcutCombination(key, mods); });
        // The shared detector must not call into this controller once it is gone.
        const auto forgetController = qScopeGuard([&env] { env.detector->setOwnShortcutCheck({}); });
        env.scheduler = &scheduler;
        QStringList notices;
        env.postNotice = [&notices](const QString& name) { notices << name; };
        PermissionMonitor monitor(host, env);

        LogTail log;
        monitor.startHotkeyListener();
        // The conflict is reported asynchronously after the listener starts, so it is polled for.
        ASSERT_TRUE(waitUntil([&] { return host.statusBar.conflict.has_value(); }));
        EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Alt+Space is already taken by another application")));
        EXPECT_EQ(host.statusBar.conflict->severity, ConflictSeverity::blocked);
        ASSERT_TRUE(host.statusBar.conflict->suggestion);
        // The suggestion must differ from the shortcut that clashed.
        EXPECT_NE(host.statusBar.conflict->suggestion->displayName, QStringLiteral("Alt+Space"));
        // The manager stays enabled despite the clash, which is what lets the hold key and Escape
        // still work below.
        EXPECT_TRUE(controller.hotkeyManager().isEnabled());

        // The launcher reads the engine's own verdict from its settings file.
        EXPECT_TRUE(notices.contains(OrvaneNotification::shortcutConflictChecked));
        // The verdict comes back through the settings file. Its message must equal the
        // controller's, and a different modifier set gives an empty message.
        EngineConflictWatch verdict;
        verdict.refresh();
        EXPECT_EQ(verdict.messageFor(49, 0x80000), host.statusBar.conflict->message());
        EXPECT_EQ(verdict.suggestionTitleFor(49, 0x80000),
                  QStringLiteral("Try ")
                      + ShortcutNames::displayString(host.statusBar.conflict->suggestion->keyCode,
                                                     host.statusBar.conflict->suggestion->modifiers)
                      + QStringLiteral(" instead"));
        EXPECT_TRUE(verdict.messageFor(49, 0x40000).isEmpty()) << "only about the shortcut it checked";

        // The hold key records; Escape, taken now, cancels.
        keys.press(xF5);
        // Pressing and holding F5 starts a recording.
        ASSERT_TRUE(waitUntil([&] { return controller.state() == RecordingState::recording; }));
        keys.tap(xEscape);
        // Escape cancels while F5 is still held; releasing F5 afterwards must not start another
        // recording, so starts and cancels are each 1.
        ASSERT_TRUE(waitUntil([&] { return controller.state() == RecordingState::idle; }));
        keys.release(xF5);
        EXPECT_EQ(rec->starts, 1);
        EXPECT_EQ(rec->cancels, 1);
        // Listening stops before the controller is destroyed at the end of the block.
        controller.stopListening();
    }

    // Restores the hold setting and releases the grab. It then clears the shared pointers so none
    // are left pointing at the locals once they are destroyed.
    settings.setHoldToTalk(false);
    windowManager.ungrabKey(XK_space, X11TestClient::kAlt);
    WindowSystem::setShared(nullptr);
    MicrophoneAuthorization::setShared(nullptr);
    AccessibilityTrust::setShared(nullptr);
}
} // namespace
