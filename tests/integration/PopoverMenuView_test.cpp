// The popover as the user sees it: the real view in the panel over a real
// history and settings store in a temporary folder, driven by clicks on its
// items; each state is saved as a picture in dark and light.

#include "Core/OnDevice/ModelDownloadStatus.h"
#include "Core/OnDevice/WhisperModelStore.h"
#include "Helpers/Updates/Updater.h"
#include "Shared/qml/OrvaneThemeQml.h"
#include "UI/StatusBar/PopoverPanel.h"
#include "UI/StatusBar/PopoverViewModel.h"
#include "UI/StatusBar/TrayStatusBarController.h"
#include "platform/StatusItem.h"
#include "support/fake/FakeAccessibilityTrust.h"
#include "support/FakeKeychain.h"
#include "support/fake/FakeMicrophone.h"
#include "support/FakeProxy.h"
#include "support/LogTail.h"
#include "support/fake/ManualScheduler.h"
#include "support/Offscreen.h"
#include "support/Pixels.h"
#include "support/QmlScene.h"
#include "support/QuickItems.h"
#include "support/fake/RecordingSettingsPanes.h"
#include "support/StatusBarStage.h"
#include "support/WaitUntil.h"

#include <QAccessible>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QGuiApplication>
#include <QLocale>
#include <QQmlProperty>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <thread>
#include <gtest/gtest.h>

using Status = HistoryEntry::Status;

namespace {
// Stands in for the browser: what the desktop was asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

class PopoverMenuViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runsOffscreen());
        Scheduler::setShared(&clock);
        AccessibilityTrust::setShared(&trust);
        MicrophoneAuthorization::setShared(&microphone);
        SettingsPanes::setShared(&panes);
        OrvaneTheme::setProvider(&stores().settings);
        // A fixed US English locale makes the usage count read 1,234, with a comma as the group
        // separator, whatever the machine's locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // These two values are the shortcut that the first test reads back as Alt+Space in the
        // hotkey text.
        stores().settings.setHotkeyKeyCode(49);
        stores().settings.setHotkeyModifiers(0x80000);
    }
    // The stage is destroyed first, while the fakes and the theme provider are still registered,
    // so the controller and its view are gone before any shared pointer is cleared.
    void TearDown() override
    {
        stage.reset();
        OrvaneTheme::setProvider(nullptr);
        SettingsPanes::setShared(nullptr);
        MicrophoneAuthorization::setShared(nullptr);
        AccessibilityTrust::setShared(nullptr);
        Scheduler::setShared(nullptr);
    }

    // togglePopover closes a panel that is already open, so it is called only when the panel is
    // hidden; calling open() twice therefore leaves the panel open.
    QQuickWindow* open()
    {
        if (!controller().panel().isVisible())
            controller().togglePopover();
        QQuickWindow* window = controller().panel().window();
        // Without a first render the items have no geometry yet, so clicks and mapToScene
        // positions on them would be meaningless.
        QmlScene::grab(window); // drawn once, so every item has its place
        return window;
    }
    // Items are looked up by objectName in the panel's window; a name that is not there gives
    // nullptr, which the recent-rows test relies on.
    QQuickItem* item(const QString& name) { return findItem(controller().panel().window(), name); }
    PopoverViewModel& vm() { return controller().popoverViewModel(); }
    // Saves the open popover as <name>-dark.png and <name>-light.png.
    void shoot(const QString& name)
    {
        // Both appearances are shot from the same state: each pass stores the mode in settings and
        // refreshes the QML theme before grabbing, because the grab shows only what the refreshed
        // theme draws.
        for (const AppAppearanceMode mode : {AppAppearanceMode::dark, AppAppearanceMode::light}) {
            stores().settings.setAppearance(mode);
            OrvaneThemeQml::instance()->refresh();
            const QImage image = QmlScene::grab(controller().panel().window());
            ASSERT_FALSE(image.isNull());
            QmlScene::saveShot(image, QStringLiteral("popover-%1-%2").arg(name, rawValue(mode)));
        }
        // The loop ends on light, so dark is set again here; the steps after a shot then run in
        // dark rather than in the last shot's theme.
        stores().settings.setAppearance(AppAppearanceMode::dark);
        OrvaneThemeQml::instance()->refresh();
    }

    // The scheduler, trust, microphone and settings-pane fakes are made shared in SetUp, so the
    // controller and the view read and record through them.
    ManualScheduler clock;
    FakeAccessibilityTrust trust;
    FakeMicrophone microphone;
    RecordingSettingsPanes panes;
    QmlScene scene;
    // This is declared after scene because it is built from scene.engine(); members are destroyed
    // in reverse order, so the stage also goes before the engine it uses.
    std::unique_ptr<StatusBarStage> stage{std::make_unique<StatusBarStage>(scene.engine())};
    TrayStatusBarController& controller() { return stage->controller(); }
    TempHistory& stores() { return stage->stores; }
};
} // namespace

TEST_F(PopoverMenuViewTest, StateDrivesTheStatusRowAndThePrimaryButton)
{
    // 1234 words show as 1,234 under the en_US locale set in SetUp, and as 22 min of time saved.
    stage->usage.addWords(1234);
    open();
    EXPECT_EQ(textOf(item("productName")), QStringLiteral("Orvane"));
    EXPECT_EQ(textOf(item("hotkeyText")), QStringLiteral("Alt+Space"));
    EXPECT_EQ(textOf(item("usageWords")), QStringLiteral("1,234"));
    EXPECT_EQ(textOf(item("usageTimeSaved")), QStringLiteral("22 min"));

    const struct {
        RecordingState state;
        const char* name;
        QString stateText;
        QString button;
        bool enabled;
        QStringList calls;
    } states[] = {
        {RecordingState::idle, "idle", "Ready", "Start Recording", true, {"start"}},
        {RecordingState::recording, "recording", "Recording...", "Stop Recording", true, {"stop"}},
        {RecordingState::processing, "processing", "Processing...", "Processing...", false, {}},
    };
    // Each state is set on the controller before open(), because a click on an enabled start or
    // stop button closes the panel and the next pass must reopen it.
    for (const auto& s : states) {
        controller().updateState(s.state);
        open();
        EXPECT_EQ(textOf(item("stateText")), s.stateText) << s.name;
        QQuickItem* button = item("startStopButton");
        EXPECT_EQ(textOf(button), s.button) << s.name;
        EXPECT_EQ(button->isEnabled(), s.enabled) << s.name;
        shoot(QString::fromLatin1(s.name));
        // Calls are cleared just before the click, so the comparison holds only what this one
        // click caused.
        stage->calls.clear();
        ASSERT_TRUE(click(button));
        EXPECT_EQ(stage->calls, s.calls) << s.name;
        // Processing has a disabled button: its click records no call, so the panel must stay
        // visible, and visibility equals an empty call list in all three rows.
        EXPECT_EQ(controller().panel().isVisible(), s.calls.isEmpty()) << "starting and stopping close the panel";
    }
}

TEST_F(PopoverMenuViewTest, WarningBannersShowInOrderAndAct)
{
    trust.trusted = false;
    microphone.status = MicrophoneAuthorization::Status::denied;
    controller().showConflictWarning(ShortcutConflict{QStringLiteral("Alt+Space"), ShortcutConflict::kHeldElsewhere,
                                                     ConflictSeverity::blocked, {}});
    open();
    QQuickItem* accessibility = item("accessibilityBanner");
    QQuickItem* microphoneBanner = item("microphoneBanner");
    QQuickItem* conflict = item("conflictBanner");
    ASSERT_TRUE(shown(accessibility) && shown(microphoneBanner) && shown(conflict));
    // Order is judged by each item's top edge in scene coordinates, so the banners must stack
    // between the state line and the usage figures.
    auto top = [](QQuickItem* i) { return i->mapToScene(QPointF()).y(); };
    EXPECT_LT(top(item("stateText")), top(accessibility));
    EXPECT_LT(top(accessibility), top(microphoneBanner));
    EXPECT_LT(top(microphoneBanner), top(conflict));
    EXPECT_LT(top(conflict), top(item("usageWords")));
    EXPECT_EQ(textOf(item("conflictMessage")), QStringLiteral("Another application uses Alt+Space \u2014 shortcut won't work"));
    shoot(QStringLiteral("warnings"));

    // Both fix buttons act but keep the panel open: the trust fake counts one prompt, and the pane
    // fake records accessibility, then sound, in click order.
    ASSERT_TRUE(click(item("fixAccessibilityButton")));
    ASSERT_TRUE(click(item("openMicrophoneSettingsButton")));
    EXPECT_EQ(trust.prompts, 1);
    EXPECT_EQ(panes.opened, (QStringList{"accessibility", "sound"}));
    EXPECT_TRUE(controller().panel().isVisible());
    EXPECT_FALSE(shown(item("settingsMissingText")));

    // A desktop without the program: the button says so, and what to install.
    struct Missing {
        const char* button;
        const char* text;
    };
    const Missing missing[] = {
        {"openMicrophoneSettingsButton", "No sound settings program found \u2014 install pavucontrol"},
        {"fixAccessibilityButton", "No accessibility settings program found \u2014 install gnome-control-center"},
    };
    // With no settings program available, each click shows a message naming what to install; the
    // message must wrap inside the window rather than run past its edge.
    panes.available = false;
    for (const Missing& m : missing) {
        // The grab after each click lays out the new message text before its visibility and bounds
        // are checked.
        ASSERT_TRUE(click(item(QString::fromLatin1(m.button))));
        QQuickWindow* window = controller().panel().window();
        QmlScene::grab(window);
        EXPECT_TRUE(shown(item("settingsMissingText"))) << m.button;
        EXPECT_EQ(textOf(item("settingsMissingText")), QString::fromUtf8(m.text));
        EXPECT_EQ(textsOutsideWindow(window), QStringList());
    }
    // The loop's last click was on the accessibility button, so the sound button is clicked again;
    // the shot then shows the sound message.
    ASSERT_TRUE(click(item("openMicrophoneSettingsButton")));
    shoot(QStringLiteral("sound-settings-missing"));
    panes.available = true;

    stage->calls.clear();
    // Fixing in settings closes the panel and hides the conflict banner until the next check, as
    // the reopened panel below shows.
    ASSERT_TRUE(click(item("fixInSettingsButton")));
    EXPECT_EQ(stage->calls, QStringList{QStringLiteral("settings window at the shortcut")});
    stage->calls.clear();
    EXPECT_FALSE(controller().panel().isVisible());
    open();
    EXPECT_FALSE(shown(item("conflictBanner"))) << "gone until the next check";

    // Calls were cleared after the settings click, so only the restart's two calls, relaunch and
    // then terminate, are compared.
    ASSERT_TRUE(click(item("restartButton")));
    EXPECT_EQ(stage->calls, (QStringList{"relaunch", "terminate"}));
}

// The API key sits in a keyring that was locked at start: the engine read it
// without a prompt (and so without the key), the panel says so, and its
// Unlock (which may prompt) brings the key in; the banner then goes.
TEST_F(PopoverMenuViewTest, ALockedKeyringIsSaidWithAnUnlockThatBringsTheKeyIn)
{
    // The fake keychain holds the key but is locked, so the start-up read, which never prompts,
    // returns no key and records no prompting call.
    ScopedFakeKeychain keychain;
    keychain->setItem(QStringLiteral("user_api_key"), QStringLiteral("gsk-locked-away"));
    keychain->locked = true;
    // wait() blocks until the load finishes, so the empty key and the zero prompt count are final
    // when they are checked.
    stores().settings.loadApiKey().wait();
    EXPECT_EQ(keychain->promptingCalls.load(), 0);
    EXPECT_EQ(stores().settings.apiKey(), QString());
    open();
    QQuickItem* banner = item("keyringBanner");
    // The banner appears after the panel opens, not at once, so it is waited for instead of
    // checked straight away.
    ASSERT_TRUE(waitUntil([&] { return shown(banner); }));
    QQuickItem* unlock = item("unlockKeyringButton");
    ASSERT_TRUE(shown(unlock));
    EXPECT_EQ(unlock->property("text").toString(), QStringLiteral("Unlock"));
    EXPECT_LT(banner->mapToScene(QPointF()).y(), item("usageWords")->mapToScene(QPointF()).y());
    EXPECT_EQ(textsOutsideWindow(controller().panel().window()), QStringList());
    shoot(QStringLiteral("keyring-locked"));

    // A 300 ms read keeps the unlock running long enough to see the Unlocking... text and the
    // disabled button before the key arrives.
    keychain->readDelayMs = 300; // the user types the keyring's password
    ASSERT_TRUE(click(unlock));
    EXPECT_EQ(unlock->property("text").toString(), QStringLiteral("Unlocking..."));
    EXPECT_FALSE(unlock->isEnabled()) << "one prompt at a time";
    ASSERT_TRUE(waitUntil([&] { return !shown(banner); }));
    EXPECT_EQ(keychain->promptingCalls.load(), 1);
    EXPECT_EQ(stores().settings.apiKey(), QStringLiteral("gsk-locked-away"));
    // The delay is reset so that no later read in this test's keychain waits.
    keychain->readDelayMs = 0;
}

// The desktop unlocked the keyring meanwhile: opening the panel reads the key
// again, still without a prompt, and the banner goes.
TEST_F(PopoverMenuViewTest, AKeyringUnlockedElsewhereIsReadWhenThePanelOpens)
{
    ScopedFakeKeychain keychain;
    keychain->setItem(QStringLiteral("user_api_key"), QStringLiteral("gsk-locked-away"));
    keychain->locked = true;
    stores().settings.loadApiKey().wait();
    open();
    ASSERT_TRUE(waitUntil([&] { return shown(item("keyringBanner")); }));
    // The panel is open here, so toggling closes it; the unlock then happens while it is closed,
    // and the next open() is a real reopening.
    controller().togglePopover();

    keychain->locked = false;
    open();
    // Reopening reads the key again without prompting, so the prompt count stays 0 while the key
    // arrives and the banner goes.
    ASSERT_TRUE(waitUntil([&] { return !shown(item("keyringBanner")); }));
    EXPECT_EQ(stores().settings.apiKey(), QStringLiteral("gsk-locked-away"));
    EXPECT_EQ(keychain->promptingCalls.load(), 0);
}

TEST_F(PopoverMenuViewTest, RecentDictationsOfferCopyAndRetry)
{
    open();
    EXPECT_TRUE(shown(item("noTranscriptions")));
    EXPECT_FALSE(shown(item("viewAllButton")));
    shoot(QStringLiteral("empty"));
    controller().togglePopover();

    // Five entries are added, oldest first; the three newest get rows, so old1 and old2 have no
    // row item at all.
    stores().add(QStringLiteral("old1"), QStringLiteral("Oldest words"));
    stores().add(QStringLiteral("old2"), QStringLiteral("Older words"));
    const HistoryEntry kept = stores().add(QStringLiteral("kept"), QStringLiteral("Words with their recording"), Status::success, true);
    // The last argument, 75, is shown as 1m 15s (60 + 15 seconds); the kept entry is given none,
    // so its duration label stays hidden.
    const HistoryEntry failed = stores().add(QStringLiteral("failed"), QStringLiteral("(Transcription failed)"), Status::failed, true, 75);
    stores().add(QStringLiteral("newest"), QStringLiteral("Hello from the newest dictation"));
    open();
    EXPECT_FALSE(shown(item("noTranscriptions")));
    for (const char* id : {"newest", "failed", "kept"})
        EXPECT_TRUE(shown(item(QStringLiteral("recentRow_") + QLatin1String(id)))) << id;
    // findItem returns nullptr for an absent name, so this checks that the row was never built,
    // not merely that it is hidden.
    EXPECT_EQ(item(QStringLiteral("recentRow_old2")), nullptr) << "three rows only";
    shoot(QStringLiteral("recent"));

    QQuickItem* failedRow = item(QStringLiteral("recentRow_failed"));
    // The stored text is in parentheses; the row shows it without them.
    EXPECT_EQ(textOf(findItem(failedRow, QStringLiteral("entryText"))), QStringLiteral("Transcription failed"));
    EXPECT_EQ(textOf(findItem(failedRow, QStringLiteral("entryDuration"))), QStringLiteral("1m 15s"));
    // Failed rows offer Retry but no Copy, entries added with the fourth argument true offer
    // Retry, and the plain newest entry has no Retry.
    EXPECT_FALSE(shown(findItem(failedRow, QStringLiteral("copyButton"))));
    EXPECT_TRUE(shown(findItem(failedRow, QStringLiteral("retryButton"))));
    QQuickItem* keptRow = item(QStringLiteral("recentRow_kept"));
    EXPECT_TRUE(shown(findItem(keptRow, QStringLiteral("copyButton"))));
    EXPECT_TRUE(shown(findItem(keptRow, QStringLiteral("retryButton"))));
    EXPECT_FALSE(shown(findItem(keptRow, QStringLiteral("entryDuration"))));
    QQuickItem* newestRow = item(QStringLiteral("recentRow_newest"));
    EXPECT_FALSE(shown(findItem(newestRow, QStringLiteral("retryButton"))));

    ASSERT_TRUE(click(findItem(newestRow, QStringLiteral("copyButton"))));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Hello from the newest dictation"));
    EXPECT_TRUE(controller().panel().isVisible()) << "copying leaves the panel open";

    ASSERT_TRUE(click(findItem(failedRow, QStringLiteral("retryButton"))));
    // Retry passes the failed entry's audio file path and its status to the stage, then closes the
    // panel.
    EXPECT_EQ(stage->calls, QStringList{"retry " + *failed.audioFile + " failed"});
    EXPECT_FALSE(controller().panel().isVisible());

    open();
    ASSERT_TRUE(click(item("viewAllButton")));
    ASSERT_NE(controller().historyWindow(), nullptr);
    EXPECT_TRUE(controller().historyWindow()->isVisible());
    EXPECT_FALSE(controller().panel().isVisible());
    // kept is only there to name the entry; this silences the unused-variable warning.
    Q_UNUSED(kept);
}

// What a screen reader hears in the recent list: each row's Copy and Retry
// with the entry they act on, named as History names them.
TEST_F(PopoverMenuViewTest, RecentRowsButtonsAreNamedWithTheirEntry)
{
    stores().add(QStringLiteral("failed"), QStringLiteral("(Transcription failed)"), Status::failed, true, 75);
    stores().add(QStringLiteral("kept"), QStringLiteral("Words with their recording"), Status::success, true);
    open();
    const auto name = [](QQuickItem* it) {
        // A missing item gives a placeholder name, so a lookup miss fails the comparison with a
        // readable message rather than crashing.
        QAccessibleInterface* face = it ? QAccessible::queryAccessibleInterface(it) : nullptr;
        return face ? face->text(QAccessible::Name) : QStringLiteral("<no item>");
    };
    const auto in = [&](const char* row, const char* button) {
        return findItem(item(QStringLiteral("recentRow_") + QLatin1String(row)), QLatin1String(button));
    };
    EXPECT_EQ(name(in("failed", "retryButton")), QStringLiteral("Retry: Transcription failed, Just now"));
    EXPECT_EQ(name(in("kept", "retryButton")), QStringLiteral("Retry: Words with their recording, Just now"));
    EXPECT_EQ(name(in("kept", "copyButton")), QStringLiteral("Copy: Words with their recording, Just now"));
    // The same words as the History window's rows, from the same entry list.
    const QVariantList rows = vm().recentRows();
    ASSERT_EQ(rows.size(), 2);
    // rows.at(0) is the kept entry, the newer of the two, so its spokenName must be the Copy
    // button's name after the Copy: prefix.
    EXPECT_EQ(name(in("kept", "copyButton")), QStringLiteral("Copy: ") + rows.at(0).toMap().value("spokenName").toString());
}

TEST_F(PopoverMenuViewTest, MicrophonePickerStoresOnlyTheUsersPick)
{
    stores().settings.setAudioInputDeviceUID(QStringLiteral("usb-1"));
    stores().settings.setMicrophoneError(true);
    // synchronize writes the settings to disk, so the Defaults readers below see the file as
    // stored rather than the values in memory.
    stores().defaults.synchronize();
    QWindow* window = open();
    QQuickItem* picker = item("microphonePicker");
    EXPECT_EQ(picker->property("currentText").toString(), QStringLiteral("USB Mic"));
    EXPECT_TRUE(shown(item("micWarningText")));
    // An error is shown by the warning text and by an outline drawn 1.5 wide; picking a device
    // later sets the width to 0.
    EXPECT_EQ(QQmlProperty::read(item("microphoneErrorOutline"), QStringLiteral("border.width")).toReal(), 1.5);
    shoot(QStringLiteral("microphone-error"));

    // Reopened on a changed device list: the view follows, nothing is stored.
    controller().togglePopover();
    // Removing index 1 leaves the stored UID without a matching device, as the -1 index shows, yet
    // the file still holds usb-1 and the error flag.
    stage->devices.list.removeAt(1);
    open();
    EXPECT_EQ(picker->property("currentIndex").toInt(), -1) << "the stored device is gone: no item";
    Defaults reader(stores().defaults.filePath());
    EXPECT_EQ(reader.string(QStringLiteral("audioInputDeviceUID")), QStringLiteral("usb-1"));
    EXPECT_TRUE(reader.boolean(QStringLiteral("microphoneError")));
    EXPECT_TRUE(stage->calls.isEmpty());

    // The user opens the picker and takes the headset.
    ASSERT_TRUE(click(picker));
    QQuickItem* option = nullptr;
    // The picker's popup opens after the click, so its option is searched for again on each poll
    // until it is shown.
    ASSERT_TRUE(waitUntil([&] {
        option = item(QStringLiteral("pickerOption_Headset"));
        return shown(option);
    }));
    ASSERT_TRUE(click(option));
    // The stored pick is reported as settingsChanged; the file then holds the headset's UID, bt-2,
    // with the microphone error cleared.
    ASSERT_TRUE(waitUntil([&] { return !stage->calls.isEmpty(); }));
    EXPECT_EQ(stage->calls, QStringList{"settingsChanged"});
    Defaults after(stores().defaults.filePath());
    EXPECT_EQ(after.string(QStringLiteral("audioInputDeviceUID")), QStringLiteral("bt-2"));
    EXPECT_FALSE(after.boolean(QStringLiteral("microphoneError")));
    EXPECT_FALSE(shown(item("micWarningText")));
    EXPECT_EQ(QQmlProperty::read(item("microphoneErrorOutline"), QStringLiteral("border.width")).toReal(), 0);
    EXPECT_EQ(picker->property("currentText").toString(), QStringLiteral("Headset"));
    // Choosing a device keeps the panel open, unlike the start, retry and window buttons.
    EXPECT_TRUE(controller().panel().isVisible());
    Q_UNUSED(window);
}

TEST_F(PopoverMenuViewTest, FooterOpensWindowsAndQuits)
{
    open();
    stage->calls.clear();
    ASSERT_TRUE(click(item("settingsButton")));
    EXPECT_EQ(stage->calls, QStringList{QStringLiteral("settings window")});
    stage->calls.clear();
    open();
    // With no updater set, the updates button is hidden; setting one with a releases URL shows it.
    EXPECT_FALSE(shown(item("updatesButton"))) << "this build names no releases page";
    EXPECT_TRUE(shown(item("aboutButton")));
    EXPECT_TRUE(shown(item("quitButton")));
    // One that does: the button opens it.
    Updater updater(QStringLiteral("https://releases.example/orvane"));
    controller().setUpdaterController(&updater);
    UrlCatcher browser;
    // https links go to the catcher's open slot instead of a browser; the handler is removed right
    // after the click, before the catcher goes out of scope.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    open();
    shoot(QStringLiteral("with-updates"));
    ASSERT_TRUE(click(item("updatesButton")));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    EXPECT_FALSE(controller().panel().isVisible());
    EXPECT_EQ(browser.opened, QList<QUrl>{QUrl(QStringLiteral("https://releases.example/orvane"))});
    // The updater is detached before it is destroyed at the end of the test.
    controller().setUpdaterController(nullptr);
    open();
    ASSERT_TRUE(click(item("aboutButton")));
    ASSERT_NE(controller().aboutWindow(), nullptr);
    EXPECT_TRUE(controller().aboutWindow()->isVisible());
    open();
    ASSERT_TRUE(click(item("quitButton")));
    // No calls were recorded after the clear at the start of the footer checks, so terminate is
    // the only one.
    EXPECT_EQ(stage->calls, QStringList{"terminate"});
}

// The on-device model's download as the popover's status line follows it: a
// real download from a slow local host, its percentage while it runs, and why
// it failed (here the file does not match its pinned digest).
TEST_F(PopoverMenuViewTest, StatusLineFollowsTheModelDownloadAndSaysWhyItFailed)
{
    // Download status is shared by the whole process, so it is reset here and at the end; a status
    // left over would show in other tests.
    ModelDownloadStatus::shared().resetForTesting();
    open();
    EXPECT_FALSE(shown(item("modelStatusText")));

    FakeProxy host;
    ASSERT_TRUE(host.start());
    FakeReply model;
    // The body is 262144 bytes of one repeated character, sent in slow pieces so the percentage
    // can be seen before the end.
    model.body = QByteArray(256 * 1024, 'm');
    model.trickle(4096, 30); // about two seconds for the whole file
    host.setHandler([model](const FakeRequest&) { return model; });
    QTemporaryDir folder;
    const WhisperModelStore::Model pinned{QStringLiteral("openai_whisper-small"), QStringLiteral("ggml-small.bin"),
                                          QByteArray(64, '0')};
    // ensure blocks until the download succeeds or fails, so it runs on its own thread while the
    // main thread polls the view; the thread is joined once the failure text appears.
    std::thread download([&] { WhisperModelStore::ensure(pinned, folder.path(), {host.baseUrl(), QString()}); });

    // The captured percentage must be strictly between 0 and 100, so the wait passes only on a
    // download caught mid-way.
    const QRegularExpression downloading(QStringLiteral("^Downloading on-device model — (\\d+) %$"));
    int percent = -1;
    EXPECT_TRUE(waitUntil([&] {
        const QRegularExpressionMatch m = downloading.match(textOf(item("modelStatusText")));
        percent = m.hasMatch() ? m.captured(1).toInt() : -1;
        return percent > 0 && percent < 100 && shown(item("modelStatusText"));
    }, 20000)) << textOf(item("modelStatusText")).toStdString();
    shoot(QStringLiteral("model-downloading"));

    EXPECT_TRUE(waitUntil([&] { return textOf(item("modelStatusText")).startsWith(QStringLiteral("On-device model download failed")); }, 30000));
    download.join();
    // The failure text ends with the absolute path where the file can be put by hand; the path is
    // long, so its wrapping is checked after a fresh grab.
    EXPECT_EQ(textOf(item("modelStatusText")),
              QStringLiteral("On-device model download failed: The downloaded model failed its integrity check."
                             " It is tried again at the next start. To add it by hand, put the model file at ")
                  + QDir(folder.path()).absoluteFilePath(QStringLiteral("ggml-small.bin")));
    // The path wraps inside the panel.
    QmlScene::grab(controller().panel().window());
    EXPECT_EQ(textsOutsideWindow(controller().panel().window()), QStringList());
    shoot(QStringLiteral("model-download-failed"));
    ModelDownloadStatus::shared().resetForTesting();
    EXPECT_TRUE(waitUntil([&] { return !shown(item("modelStatusText")); }));
}

// The state line, the tooltip and About's shortcut tip say "Ready" only when a
// dictation can succeed; otherwise each names what stops it.
TEST_F(PopoverMenuViewTest, ReadyOnlyWhenADictationCanSucceed)
{
    // The status is reset first so that an earlier download failure cannot make the first Ready
    // check fail.
    ModelDownloadStatus::shared().resetForTesting();
    stores().settings.setHotkeyKeyCode(40); // K
    stores().settings.setHotkeyModifiers(0x40000 | 0x80000);
    stores().settings.setLocalFallbackEnabled(true);
    controller().updateState(RecordingState::idle);
    // About is opened first because showing it closes the panel; open() then brings the panel back
    // while the About window stays available.
    vm().showAbout(); // closes the panel: opened after
    QQuickWindow* about = controller().aboutWindow();
    ASSERT_NE(about, nullptr);
    QQuickWindow* window = open();
    const auto aboutTip = [&] { return textOf(findItem(findItem(about, QStringLiteral("tip1")), QStringLiteral("tipText"))); };
    const auto tooltip = [&] { return controller().statusItem().toolTip(); };
    EXPECT_EQ(textOf(item("stateText")), QStringLiteral("Ready"));
    EXPECT_EQ(tooltip(), QStringLiteral("Orvane - Ready (Ctrl+Alt+K)"));

    // No key, and the model could not be fetched: nothing can transcribe.
    ModelDownloadStatus::shared().failed(QStringLiteral("HTTP 404"), QStringLiteral("/models/ggml-small.bin"));
    const QString noModel = QStringLiteral("No API key, and the on-device model download failed");
    EXPECT_TRUE(waitUntil([&] { return textOf(item("stateText")) == noModel; })) << textOf(item("stateText")).toStdString();
    EXPECT_EQ(tooltip(), QStringLiteral("Orvane - ") + noModel);
    EXPECT_TRUE(aboutTip().contains(QStringLiteral("can't dictate yet: no API key, and the on-device model download failed")))
        << aboutTip().toStdString();
    // The readiness text does not change the recording state, which stays idle.
    EXPECT_EQ(vm().recordingStateName(), QStringLiteral("idle"));
    QmlScene::grab(window);
    EXPECT_EQ(textsOutsideWindow(window), QStringList());
    shoot(QStringLiteral("not-ready-no-key-no-model"));

    // The model on its way: try again in a moment.
    ModelDownloadStatus::shared().resetForTesting();
    // While loading, the state line says so, and it reads Ready again as soon as loading ends.
    ModelDownloadStatus::shared().setLoading(true);
    EXPECT_TRUE(waitUntil([&] { return textOf(item("stateText")) == QStringLiteral("Local model is still loading"); }));
    EXPECT_EQ(tooltip(), QStringLiteral("Orvane - Local model is still loading"));
    ModelDownloadStatus::shared().setLoading(false);
    EXPECT_TRUE(waitUntil([&] { return textOf(item("stateText")) == QStringLiteral("Ready"); }));

    // Settings saved a shortcut another program holds.
    controller().showConflictWarning(ShortcutConflict{QStringLiteral("Ctrl+Alt+K"), ShortcutConflict::kHeldElsewhere,
                                                      ConflictSeverity::blocked, {}});
    const QString held = QStringLiteral("Another application uses Ctrl+Alt+K \u2014 shortcut won't work");
    EXPECT_EQ(textOf(item("stateText")), held);
    EXPECT_EQ(tooltip(), QStringLiteral("Orvane - ") + held);
    EXPECT_TRUE(aboutTip().contains(QStringLiteral("won't work: another application uses it"))) << aboutTip().toStdString();
    EXPECT_FALSE(aboutTip().contains(QStringLiteral("system-wide")));
    QmlScene::grab(window);
    EXPECT_EQ(textsOutsideWindow(window), QStringList());
    shoot(QStringLiteral("not-ready-shortcut-held"));
    QmlScene::saveShot(QmlScene::grab(about), QStringLiteral("about-shortcut-held"));
    EXPECT_EQ(textsOutsideWindow(about), QStringList());

    // Recording and processing say so, whatever stops the next one.
    controller().updateState(RecordingState::recording);
    EXPECT_EQ(textOf(item("stateText")), QStringLiteral("Recording..."));
    EXPECT_EQ(tooltip(), QStringLiteral("Orvane - Recording..."));
    controller().updateState(RecordingState::idle);
    controller().showConflictWarning(std::nullopt);
    EXPECT_EQ(textOf(item("stateText")), QStringLiteral("Ready"));
    EXPECT_EQ(tooltip(), QStringLiteral("Orvane - Ready (Ctrl+Alt+K)"));
    EXPECT_TRUE(aboutTip().contains(QStringLiteral("works system-wide")));
}

#include "PopoverMenuView_test.moc"
