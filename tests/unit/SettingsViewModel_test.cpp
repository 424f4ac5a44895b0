// The settings form's values: where each comes from when the form is built,
// what acts before Save, and what Save writes, reports and hands over.

#include "Core/Shortcut/ShortcutConflictDetector.h"
#include "Helpers/Devices/AudioDeviceManager.h"
#include "Helpers/Settings/AppSettings.h"
#include "Helpers/Telemetry/OrvaneAnalytics.h"
#include "Shared/KeyCaptureRules.h"
#include "Shared/KeyModifiers.h"
#include "UI/Settings/HoldToTalkKeyRecorderViewModel.h"
#include "UI/Settings/HotkeyRecorderViewModel.h"
#include "UI/Settings/SettingsViewModel.h"
#include "support/FakeKeychain.h"
#include "support/fake/FakeShortcutProbe.h"
#include "support/WaitUntil.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
namespace Mod = KeyModifiers;

// An AudioDeviceManager whose device list and default name are plain public fields, so a test can
// change what the form sees between two appeared() calls.
class FixedDevices : public AudioDeviceManager {
public:
    // The first entry has an empty id, the same empty value a fresh form reports as its selected
    // device; the second gives a concrete id that tests pick with setSelectedAudioDevice.
    QList<AudioInputDevice> list{{QString(), QStringLiteral("System Default")},
                                 {QStringLiteral("usb-mic"), QStringLiteral("USB Mic")}};
    // Left empty, the first entry keeps its bare label; once set, the form shows it in parentheses
    // after that label, as SystemDefaultMicrophoneNamesTheDeviceWhenKnown checks.
    std::optional<QString> defaultName;
    QList<AudioInputDevice> getInputDevices() const override { return list; }
    std::optional<QString> getDefaultInputDeviceName() const override { return defaultName; }
};

// Every call the form makes outside itself, in order.
struct Journal : AnalyticsSink {
    // Filled both by logEvent and directly by the fixture's service lambdas, so analytics events
    // and callbacks land in one list in the order they happened.
    QStringList calls;
    void logEvent(const QString& name, const QVariantMap& parameters) override
    {
        const QString setting = parameters.value(QStringLiteral("setting_name")).toString();
        // An event with a setting_name is recorded as name and setting joined by a colon, e.g.
        // setting_changed for model becomes "setting_changed:model"; an event without one, such as
        // mic_changed, keeps its bare name.
        calls << (setting.isEmpty() ? name : name + QLatin1Char(':') + setting);
    }
};

// Each test gets a temporary directory holding the JSON store, a fake keychain and a Journal
// installed as the analytics sink; form() wires the view model's services to lambdas that write
// into that same journal.
class SettingsViewModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Installed before any form exists, so events from the first form onward reach this test's
        // journal.
        OrvaneAnalytics::setSink(journal);
        // The store file lives under dir, so it is removed with the fixture and every test starts
        // from an empty store.
        defaults = std::make_unique<Defaults>(dir.path() + QStringLiteral("/engine.json"));
        // Starts with no launch arguments; tests that need --dev-mode or a proxy environment call
        // makeSettings again, which replaces the AppSettings but keeps the same Defaults store and
        // its values.
        makeSettings({});
    }
    // Clearing the sink keeps events raised after this test out of its journal.
    void TearDown() override { OrvaneAnalytics::setSink(nullptr); }

    void makeSettings(const QStringList& arguments)
    {
        // The list begins with the program name, as a command line does, so the extra arguments
        // follow it.
        settings = std::make_unique<AppSettings>(*defaults, QStringList{QStringLiteral("OrvaneEngine")} + arguments);
        // Waits for the asynchronous key load, so the settings hold the keychain's key before a
        // form is built from them.
        settings->loadApiKey().wait(); // as the engine reads it at start
    }
    // Save, then the keyring's answer to a changed key: the window closes or says why not.
    void saveAndSettle(SettingsViewModel& vm)
    {
        vm.save();
        ASSERT_TRUE(waitUntil([&] { return effects().contains(QStringLiteral("close")) || !vm.apiKeyError().isEmpty(); }));
    }
    // Builds a fresh SettingsViewModel over the current settings, devices and detector; each
    // callback records a tagged string, so tests can check which ones ran and in what order.
    std::unique_ptr<SettingsViewModel> form()
    {
        SettingsViewModel::Parts services;
        services.settings = settings.get();
        services.devices = &devices;
        services.detector = &detector;
        // Reads the appearance from settings when the callback runs, so "apply:light" after
        // chooseAppearance("light") shows the value was stored before it was applied.
        services.applyAppearance = [this] { journal->calls << QStringLiteral("apply:") + rawValue(settings->appearance()); };
        services.showPill = [this](bool show) { journal->calls << (show ? QStringLiteral("pill.show") : QStringLiteral("pill.hide")); };
        services.updatePillMicName = [this] { journal->calls << QStringLiteral("pill.updateMicName"); };
        services.cleanupExpiredRecordings = [this] {
            // The day count is read from settings at call time, so "cleanup:1" after setting 1
            // shows the new retention was written before the clean-up was asked.
            journal->calls << QStringLiteral("cleanup:%1").arg(settings->audioRetentionDays());
        };
        // Read through the lambda rather than copied, so setting altGrLayout before form() changes
        // what the hold-key field checks.
        services.rightAltIsAltGr = [this] { return altGrLayout; };
        auto vm = std::make_unique<SettingsViewModel>(services);
        // onSave and onClose are set on the instance, not in Parts; "close" is what saveAndSettle
        // and the keyring tests wait for.
        vm->onSave = [this] { journal->calls << QStringLiteral("onSave"); };
        vm->onClose = [this] { journal->calls << QStringLiteral("close"); };
        return vm;
    }
    // What the form did outside, without the appearance it applies at every save.
    QStringList effects() const
    {
        QStringList out = journal->calls;
        // For example a journal of apply:dark, onSave, close comes back as onSave, close.
        out.removeIf([](const QString& c) { return c.startsWith(QStringLiteral("apply:")); });
        return out;
    }

    // Declared first, so it is destroyed last, after the store and settings that use its path.
    QTemporaryDir dir;
    ScopedFakeKeychain keychain;
    // Shared, because OrvaneAnalytics holds it as sink while the fixture and the form's lambdas
    // also write to it.
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<AppSettings> settings;
    FixedDevices devices;
    // False by default, so Right Alt counts as plain Right Alt unless a test sets this before
    // form().
    bool altGrLayout = false;
    // The predicate returns false for every string it is given.
    ShortcutConflictDetector detector{std::make_shared<FakeShortcutProbe>(), [](const QString&) { return false; }};
};

// With an empty store every value comes from the registered defaults, and building the form
// records nothing in the journal.
TEST_F(SettingsViewModelTest, FreshSettingsLoadTheRegisteredDefaults)
{
    auto vm = form();
    EXPECT_EQ(vm->apiKey(), QString());
    EXPECT_EQ(vm->selectedModel(), QStringLiteral("whisper-large-v3-turbo"));
    EXPECT_EQ(vm->selectedLanguage(), QStringLiteral("auto"));
    EXPECT_EQ(vm->selectedAudioDevice(), QString());
    EXPECT_TRUE(vm->llmFormattingEnabled());
    // Local fall-back starts on here because the environment has no proxy set.
    EXPECT_TRUE(vm->localFallbackEnabled()) << "no proxy in this build";
    EXPECT_TRUE(vm->showVisualFeedback());
    EXPECT_TRUE(vm->chirpSoundEnabled());
    EXPECT_EQ(vm->hotkeyRecorder().keyCode(), 49);
    EXPECT_EQ(vm->hotkeyRecorder().modifiers(), Mod::kOption);
    EXPECT_FALSE(vm->holdToTalk());
    EXPECT_EQ(vm->holdKeyRecorder().keyCode(), 61);
    EXPECT_EQ(vm->audioRetentionDays(), 30);
    EXPECT_FALSE(vm->showApiKey());
    EXPECT_FALSE(vm->showMicWarning());
    EXPECT_EQ(vm->transcriptionMode(), QStringLiteral("cloud"));
    EXPECT_EQ(vm->appearance(), QStringLiteral("dark"));
    // The list stays empty until appeared() is called.
    EXPECT_TRUE(vm->audioDevices().isEmpty()) << "filled when the form appears";
    EXPECT_FALSE(vm->devMode());
    EXPECT_TRUE(effects().isEmpty()) << "building the form writes nothing";
}

// A key stored under the store's apiKey entry is shown by the form; the second key load then moves
// it into the keychain under user_api_key.
TEST_F(SettingsViewModelTest, StoredValuesAndTheLegacyKeyLoad)
{
    defaults->set(QStringLiteral("apiKey"), QStringLiteral("gsk-legacy"));
    defaults->set(QStringLiteral("language"), QStringLiteral("en"));
    defaults->set(QStringLiteral("hotkeyKeyCode"), 30);
    defaults->set(QStringLiteral("hotkeyModifiers"), 0x40000);
    defaults->set(QStringLiteral("holdToTalk"), true);
    defaults->set(QStringLiteral("holdToTalkKeyCode"), 96);
    defaults->set(QStringLiteral("audioRetentionDays"), 7);
    defaults->set(QStringLiteral("microphoneError"), true);
    defaults->set(QStringLiteral("transcriptionMode"), QStringLiteral("local"));
    defaults->set(QStringLiteral("appearance"), QStringLiteral("light"));
    auto vm = form();
    EXPECT_EQ(vm->apiKey(), QStringLiteral("gsk-legacy"));
    settings->loadApiKey().wait();
    EXPECT_EQ(keychain->item(QStringLiteral("user_api_key")), QStringLiteral("gsk-legacy")) << "moved into the keychain";
    EXPECT_EQ(vm->selectedLanguage(), QStringLiteral("en"));
    // Key code 30 with the stored modifier number 0x40000 is displayed as "Ctrl+Key30".
    EXPECT_EQ(vm->hotkeyRecorder().displayText(), QStringLiteral("Ctrl+Key30"));
    EXPECT_TRUE(vm->holdToTalk());
    // Hold key code 96 is displayed as F5.
    EXPECT_EQ(vm->holdKeyRecorder().displayText(), QStringLiteral("F5"));
    EXPECT_EQ(vm->audioRetentionDays(), 7);
    // A stored microphoneError flag turns the mic warning on.
    EXPECT_TRUE(vm->showMicWarning());
    EXPECT_EQ(vm->transcriptionMode(), QStringLiteral("local"));
    EXPECT_EQ(vm->appearance(), QStringLiteral("light"));
}

// Either source alone turns developer mode on.
TEST_F(SettingsViewModelTest, DeveloperModeFromTheLaunchArgumentOrTheStoredFlag)
{
    EXPECT_FALSE(form()->devMode());
    makeSettings({QStringLiteral("--dev-mode")});
    EXPECT_TRUE(form()->devMode());
    makeSettings({});
    // Set after makeSettings and still seen by the next form, so the stored flag is read no
    // earlier than when the form is built.
    defaults->set(QStringLiteral("devMode"), true);
    EXPECT_TRUE(form()->devMode());
}

// The key and Mode rows: in developer mode, and in a build without a proxy,
// where the user's key is the only cloud there is.
TEST_F(SettingsViewModelTest, KeyAndModeRowsShowWithoutAProxyOrInDeveloperMode)
{
    const struct {
        const char* proxy;
        bool devMode, shown;
    } cases[] = {{"", false, true}, {"http://127.0.0.1:9", false, false}, {"http://127.0.0.1:9", true, true}};
    for (const auto& c : cases) {
        // An empty value counts as no proxy, as the first case expects.
        qputenv("ORVANE_PROXY_BASE", c.proxy);
        defaults->set(QStringLiteral("devMode"), c.devMode);
        makeSettings({});
        EXPECT_EQ(form()->keyAndModeShown(), c.shown) << c.proxy << " dev " << c.devMode;
    }
    // Cleared after the loop so later tests see no proxy.
    qunsetenv("ORVANE_PROXY_BASE");
}

TEST_F(SettingsViewModelTest, SystemDefaultMicrophoneNamesTheDeviceWhenKnown)
{
    auto vm = form();
    // Fills the list; with no default name known, the first entry keeps its plain label.
    vm->appeared();
    EXPECT_EQ(vm->audioDevices().at(0).name, QStringLiteral("System Default"));
    devices.defaultName = QStringLiteral("Built-in Audio");
    vm->appeared();
    EXPECT_EQ(vm->audioDevices().at(0).name, QStringLiteral("System Default (Built-in Audio)"));
    EXPECT_EQ(vm->audioDevices().at(1).name, QStringLiteral("USB Mic"));
    // Each option is a map whose "value" is the device id, here the second device's "usb-mic".
    EXPECT_EQ(vm->audioDeviceOptions().at(1).toMap().value(QStringLiteral("value")), QStringLiteral("usb-mic"));
}

TEST_F(SettingsViewModelTest, ThemeAndMicrophoneActBeforeSaveAndCancelKeepsThem)
{
    // Makes the form start with the mic warning shown.
    defaults->set(QStringLiteral("microphoneError"), true);
    auto vm = form();
    vm->chooseAppearance(QStringLiteral("light"));
    EXPECT_EQ(defaults->string(QStringLiteral("appearance")), QStringLiteral("light"));
    // The appearance is stored and applied at once, before any Save.
    EXPECT_EQ(journal->calls, QStringList{QStringLiteral("apply:light")}) << "applied at once, after storing";

    vm->setSelectedAudioDevice(QStringLiteral("usb-mic"));
    EXPECT_FALSE(vm->showMicWarning());
    EXPECT_FALSE(defaults->boolean(QStringLiteral("microphoneError")));
    // Picking a device clears the warning and the stored error flag at once, but the device id is
    // written only by Save.
    EXPECT_EQ(settings->audioInputDeviceUID(), QString()) << "the choice itself waits for Save";

    vm->setSelectedModel(QStringLiteral("whisper-large-v3"));
    // Cancel only closes: the model change is dropped, while the appearance stored earlier stays
    // light.
    vm->cancel();
    EXPECT_EQ(effects(), QStringList{QStringLiteral("close")});
    EXPECT_EQ(settings->model(), QStringLiteral("whisper-large-v3-turbo"));
    EXPECT_EQ(settings->appearance(), AppAppearanceMode::light);
}

TEST_F(SettingsViewModelTest, SaveWritesEveryChangedValueWithItsType)
{
    // The proxy is present only while makeSettings runs, so local fall-back starts off and
    // setLocalFallbackEnabled(true) below is a change Save must write and report; --dev-mode keeps
    // the key and Mode rows in play.
    qputenv("ORVANE_PROXY_BASE", "http://127.0.0.1:9"); // where the local fall-back starts off
    makeSettings({QStringLiteral("--dev-mode")});
    qunsetenv("ORVANE_PROXY_BASE");
    auto vm = form();
    // The spaces are kept: the keychain receives the key exactly as typed.
    vm->setApiKey(QStringLiteral(" gsk-typed "));
    vm->setSelectedModel(QStringLiteral("whisper-large-v3"));
    vm->setSelectedLanguage(QStringLiteral("en"));
    vm->setLlmFormattingEnabled(false);
    vm->setLocalFallbackEnabled(true);
    vm->setShowVisualFeedback(false);
    vm->setChirpSoundEnabled(false);
    vm->setSelectedAudioDevice(QStringLiteral("usb-mic"));
    // Stored as key code 2 and modifier number 0xC0000, the bitwise OR of the two flags.
    vm->hotkeyRecorder().setShortcut(2, Mod::kControl | Mod::kOption);
    vm->setHoldToTalk(true);
    vm->holdKeyRecorder().setKeyCode(60);
    vm->setAudioRetentionDays(1);
    vm->setTranscriptionMode(QStringLiteral("local"));
    vm->chooseAppearance(QStringLiteral("system"));
    // Cleared so only what Save does is checked; the theme chosen just above is still reported at
    // Save.
    journal->calls.clear();
    saveAndSettle(*vm);

    // A fresh store over the same file: the values as another reader finds them.
    Defaults reread(defaults->filePath());
    // object returns the stored QVariant itself, so comparing it with a QVariant holding a QString
    // checks that model and language were stored as strings.
    const auto typed = [&](const char* key) { return reread.object(QString::fromLatin1(key)); };
    EXPECT_EQ(keychain->item(QStringLiteral("user_api_key")), QStringLiteral(" gsk-typed ")) << "stored as typed";
    EXPECT_EQ(typed("model"), QVariant(QStringLiteral("whisper-large-v3")));
    EXPECT_EQ(typed("language"), QVariant(QStringLiteral("en")));
    EXPECT_EQ(reread.booleanValue(QStringLiteral("llmFormattingEnabled")), false);
    EXPECT_EQ(reread.booleanValue(QStringLiteral("localFallbackEnabled")), true);
    EXPECT_EQ(reread.booleanValue(QStringLiteral("showVisualFeedback")), false);
    EXPECT_EQ(reread.booleanValue(QStringLiteral("chirpSoundEnabled")), false);
    EXPECT_EQ(reread.textValue(QStringLiteral("audioInputDeviceUID")), QStringLiteral("usb-mic"));
    EXPECT_EQ(reread.integerValue(QStringLiteral("hotkeyKeyCode")), 2);
    EXPECT_EQ(reread.integerValue(QStringLiteral("hotkeyModifiers")), 0xC0000);
    EXPECT_EQ(reread.booleanValue(QStringLiteral("holdToTalk")), true);
    EXPECT_EQ(reread.integerValue(QStringLiteral("holdToTalkKeyCode")), 60);
    EXPECT_EQ(reread.integerValue(QStringLiteral("audioRetentionDays")), 1);
    EXPECT_EQ(reread.textValue(QStringLiteral("transcriptionMode")), QStringLiteral("local"));
    EXPECT_EQ(reread.textValue(QStringLiteral("appearance")), QStringLiteral("system"));

    // One event per change in the form's order; the pill and the clean-up follow their settings.
    EXPECT_EQ(effects(), (QStringList{
                             QStringLiteral("setting_changed:model"),
                             QStringLiteral("setting_changed:language"),
                             QStringLiteral("setting_changed:formatting"),
                             QStringLiteral("setting_changed:local_fallback"),
                             QStringLiteral("setting_changed:visual_feedback"),
                             QStringLiteral("pill.hide"),
                             QStringLiteral("setting_changed:start_sound"),
                             QStringLiteral("mic_changed"),
                             QStringLiteral("setting_changed:mode"),
                             QStringLiteral("setting_changed:theme"),
                             QStringLiteral("setting_changed:audio_retention"),
                             QStringLiteral("cleanup:1"),
                             QStringLiteral("pill.updateMicName"),
                             QStringLiteral("onSave"),
                             QStringLiteral("close"),
                         }));
}

TEST_F(SettingsViewModelTest, SaveWithoutChangesReportsNothingButStillHandsOver)
{
    auto vm = form();
    vm->save();
    // Even with nothing changed, Save asks for the pill's mic name and calls onSave and onClose.
    EXPECT_EQ(effects(), (QStringList{QStringLiteral("pill.updateMicName"), QStringLiteral("onSave"), QStringLiteral("close")}));
    // An unchanged key never reaches the keychain: no store and no removal.
    EXPECT_EQ(keychain->saves, 0);
    EXPECT_EQ(keychain->removes, 0);
}

TEST_F(SettingsViewModelTest, ChangesMadeElsewhereWhileTheFormIsOpenAreNotPutBack)
{
    // The form reads its values here; the writes below change the store after that.
    auto vm = form();
    // The popover picks a microphone, the launcher writes a new shortcut.
    settings->setAudioInputDeviceUID(QStringLiteral("usb-mic"));
    settings->setHotkeyKeyCode(2);
    settings->setHotkeyModifiers(Mod::kControl);
    vm->setChirpSoundEnabled(false);
    // Save writes only what was changed in the form, so the microphone and shortcut written
    // elsewhere survive.
    vm->save();
    EXPECT_EQ(settings->audioInputDeviceUID(), QStringLiteral("usb-mic"));
    EXPECT_EQ(settings->hotkeyKeyCode(), 2);
    EXPECT_EQ(settings->hotkeyModifiers(), Mod::kControl);
    EXPECT_FALSE(settings->chirpSoundEnabled());
    // No mic_changed, because the form's own device choice was never changed.
    EXPECT_FALSE(effects().contains(QStringLiteral("mic_changed")));

    // A microphone the user picked in the form wins, reported only when it differs from what is stored.
    auto second = form();
    journal->calls.clear();
    // This form started with usb-mic, so picking the default is a change made in the form.
    second->setSelectedAudioDevice(QString());
    settings->setAudioInputDeviceUID(QString()); // the popover went back to the default meanwhile
    second->save();
    EXPECT_EQ(settings->audioInputDeviceUID(), QString());
    // The stored id already matches the form's choice, so nothing is reported.
    EXPECT_FALSE(effects().contains(QStringLiteral("mic_changed")));
}

TEST_F(SettingsViewModelTest, RetentionOfZeroIsReportedAndTheCleanUpKeepsStoredRecordings)
{
    auto vm = form();
    // Zero is accepted as a retention value and reported like any other change.
    vm->setAudioRetentionDays(0);
    vm->save();
    // The clean-up is asked and does nothing for 0 (ClipboardHistory's rule).
    EXPECT_TRUE(effects().contains(QStringLiteral("setting_changed:audio_retention")));
    EXPECT_TRUE(effects().contains(QStringLiteral("cleanup:0")));
    // The clean-up runs before onSave.
    EXPECT_LT(effects().indexOf(QStringLiteral("cleanup:0")), effects().indexOf(QStringLiteral("onSave")));
}

TEST_F(SettingsViewModelTest, AnEmptyKeyDeletesTheKeychainItem)
{
    // Put into the keychain before makeSettings, so the key load finds it; --dev-mode keeps the
    // key row in play.
    keychain->setItem(QStringLiteral("user_api_key"), QStringLiteral("gsk-old"));
    makeSettings({QStringLiteral("--dev-mode")});
    auto vm = form();
    EXPECT_EQ(vm->apiKey(), QStringLiteral("gsk-old"));
    vm->setApiKey(QString());
    saveAndSettle(*vm);
    EXPECT_EQ(keychain->item(QStringLiteral("user_api_key")), std::nullopt);
    // A new form finds no key, so the item is gone for later readers too.
    EXPECT_EQ(form()->apiKey(), QString());
}

TEST_F(SettingsViewModelTest, ARefusedKeyIsShownAndTheWindowStaysWhileTheRestIsSaved)
{
    makeSettings({QStringLiteral("--dev-mode")});
    auto vm = form();
    vm->setApiKey(QStringLiteral("gsk-new"));
    vm->setChirpSoundEnabled(false);
    // Turned on after the edits, so only the keychain write at Save fails.
    keychain->refuseWrites = true;
    saveAndSettle(*vm);
    EXPECT_FALSE(vm->apiKeyError().isEmpty());
    EXPECT_FALSE(effects().contains(QStringLiteral("close")));
    // onSave still runs and the other values are written although the key was refused.
    EXPECT_TRUE(effects().contains(QStringLiteral("onSave")));
    EXPECT_FALSE(settings->chirpSoundEnabled());

    // The refused key is not used: the engine goes on with the key it had.
    EXPECT_EQ(settings->apiKey(), QString());

    // Deleting fails the same way.
    keychain->setItem(QStringLiteral("user_api_key"), QStringLiteral("gsk-kept"));
    // Reloaded so the settings use gsk-kept before the removal is tried.
    settings->loadApiKey().wait();
    auto deleting = form();
    deleting->setApiKey(QString());
    journal->calls.clear();
    saveAndSettle(*deleting);
    EXPECT_EQ(keychain->item(QStringLiteral("user_api_key")), QStringLiteral("gsk-kept"));
    EXPECT_FALSE(deleting->apiKeyError().isEmpty());
    EXPECT_FALSE(effects().contains(QStringLiteral("close")));
    // A refused removal leaves both the keychain item and the key in use unchanged.
    EXPECT_EQ(settings->apiKey(), QStringLiteral("gsk-kept")) << "still in the keyring, still used";

    // The keyring takes it on the next try: the line goes and the window closes.
    keychain->refuseWrites = false;
    journal->calls.clear();
    // Saving the first form again; only its key still differs from the store.
    saveAndSettle(*vm);
    EXPECT_TRUE(vm->apiKeyError().isEmpty());
    EXPECT_EQ(keychain->item(QStringLiteral("user_api_key")), QStringLiteral("gsk-new"));
    EXPECT_EQ(settings->apiKey(), QStringLiteral("gsk-new"));
    EXPECT_TRUE(effects().contains(QStringLiteral("close")));
    // The start sound was already written by the earlier Save, so this one reports no change for
    // it.
    EXPECT_FALSE(effects().contains(QStringLiteral("setting_changed:start_sound"))) << "saved already";
}

// The keyring asks the user first (unlock it, or choose a password for a new
// one): Save hands the key over and returns; the key is used once the keyring
// has it, and the window then closes, or says there why it has not (and the
// key that was not saved is never used).
TEST_F(SettingsViewModelTest, AKeyWaitingForTheKeyringIsHeldAndTheWindowWaitsForTheAnswer)
{
    // Runs the same flow once with a keyring that accepts the key and once with one that refuses
    // it.
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "stored");
        keychain->removeItem(QStringLiteral("user_api_key"));
        makeSettings({QStringLiteral("--dev-mode")});
        auto vm = form();
        vm->setApiKey(QStringLiteral("gsk-prompted"));
        // The delay makes the keychain answer only after save() has returned.
        keychain->saveDelayMs = 400;
        keychain->refuseWrites = refused;
        journal->calls.clear();
        vm->save();
        // Checked right after save(): the key is neither in use nor stored yet, the window is open
        // and no error is shown.
        EXPECT_EQ(settings->apiKey(), QString()) << "not used before the keyring took it";
        EXPECT_EQ(keychain->item(QStringLiteral("user_api_key")), std::nullopt) << "Save did not wait for the keyring";
        EXPECT_FALSE(effects().contains(QStringLiteral("close")));
        EXPECT_TRUE(vm->apiKeyError().isEmpty());
        // Waits for either answer: the close callback or a non-empty key error.
        ASSERT_TRUE(waitUntil([&] { return effects().contains(QStringLiteral("close")) || !vm->apiKeyError().isEmpty(); }));
        if (refused) {
            EXPECT_FALSE(effects().contains(QStringLiteral("close")));
            EXPECT_EQ(vm->apiKeyError(), QStringLiteral("The keyring stayed locked, so the key was not saved. Unlock it "
                                                         "and try again. The other settings were saved."));
            EXPECT_EQ(vm->apiKey(), QStringLiteral("gsk-prompted")) << "the field keeps what was typed";
            EXPECT_EQ(settings->apiKey(), QString()) << "a key that was not saved is not used";
        } else {
            EXPECT_EQ(keychain->item(QStringLiteral("user_api_key")), QStringLiteral("gsk-prompted"));
            EXPECT_EQ(settings->apiKey(), QStringLiteral("gsk-prompted"));
            EXPECT_TRUE(vm->apiKeyError().isEmpty());
        }
        // Reset so the next iteration and the later tests start with a keychain that answers at
        // once and accepts writes.
        keychain->saveDelayMs = 0;
        keychain->refuseWrites = false;
    }
}

// The window names why the keyring did not take the key, storing or removing it.
TEST_F(SettingsViewModelTest, AKeyTheKeyringRefusedIsExplainedByItsCause)
{
    // Every message, storing or removing, ends with this sentence.
    const QString rest = QStringLiteral(" The other settings were saved.");
    // For each refusal cause, the message shown when storing a new key and when removing the
    // existing one.
    const struct {
        KeychainError cause;
        QString storing;
        QString removing;
    } cases[] = {
        {KeychainError::noService,
         QStringLiteral("No keyring service is running. Install or start one (for example gnome-keyring) and try again."),
         QStringLiteral("No keyring service is running. Install or start one (for example gnome-keyring) and try again.")},
        {KeychainError::locked, QStringLiteral("The keyring stayed locked, so the key was not saved. Unlock it and try again."),
         QStringLiteral("The keyring stayed locked, so the key was not removed. Unlock it and try again.")},
        {KeychainError::dismissed,
         QStringLiteral("The keyring's prompt was dismissed, so the key was not saved. Save again to be asked again."),
         QStringLiteral("The keyring's prompt was dismissed, so the key was not removed. Save again to be asked again.")},
        {KeychainError::badReply, QStringLiteral("The keyring answered in a form Orvane cannot read, so the key was not saved."),
         QStringLiteral("The keyring answered in a form Orvane cannot read, so the key was not removed.")},
        {KeychainError::timedOut, QStringLiteral("The keyring service did not answer in time. Try again."),
         QStringLiteral("The keyring service did not answer in time. Try again.")},
        {KeychainError::other, QStringLiteral("Couldn't store the key in the keyring."),
         QStringLiteral("Couldn't remove the key from the keyring.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.cause));
        // Restored each round, so the removing form has a key to delete.
        keychain->setItem(QStringLiteral("user_api_key"), QStringLiteral("gsk-kept"));
        makeSettings({QStringLiteral("--dev-mode")});
        keychain->refuseWrites = true;
        // Sets which cause the refusing keychain reports.
        keychain->refusal = c.cause;

        auto storing = form();
        storing->setApiKey(QStringLiteral("gsk-new"));
        journal->calls.clear();
        saveAndSettle(*storing);
        EXPECT_EQ(storing->apiKeyError(), c.storing + rest);
        EXPECT_FALSE(effects().contains(QStringLiteral("close")));

        auto removing = form();
        removing->setApiKey(QString());
        journal->calls.clear();
        saveAndSettle(*removing);
        EXPECT_EQ(removing->apiKeyError(), c.removing + rest);
        EXPECT_FALSE(effects().contains(QStringLiteral("close")));
        // Writes allowed again before the next cause.
        keychain->refuseWrites = false;
    }
}

TEST_F(SettingsViewModelTest, SwitchingHoldToTalkOffEndsItsCapture)
{
    defaults->set(QStringLiteral("holdToTalk"), true);
    auto vm = form();
    // With hold-to-talk on, clicking starts the hold key's capture.
    vm->holdKeyRecorder().click();
    ASSERT_TRUE(vm->holdKeyRecorder().isRecording());
    // Turning hold-to-talk off ends that capture as well.
    vm->setHoldToTalk(false);
    EXPECT_FALSE(vm->holdKeyRecorder().isRecording());
    // Starting one field ends the other's capture.
    vm->holdKeyRecorder().click();
    vm->hotkeyRecorder().click();
    EXPECT_FALSE(vm->holdKeyRecorder().isRecording());
    // Only one recorder captures at a time: starting the hotkey field ended the hold key's
    // capture.
    EXPECT_TRUE(vm->hotkeyRecorder().isRecording());
    vm->hotkeyRecorder().click();
}

// Under the Mode picker: the route a dictation takes with the form as it
// stands, where the picker alone would mislead (no key without a proxy).
TEST_F(SettingsViewModelTest, TheModeRowSaysTheRouteADictationWouldTake)
{
    const struct {
        const char* what;
        const char* proxy;
        bool devMode;
        const char* mode;
        const char* key;
        bool fallback;
        // The route line shown under the picker; an empty string means none is shown.
        QString route;
    } cases[] = {
        {"no key, fall-back on", "", false, "cloud", "", true, QStringLiteral("Used now: On device (no API key)")},
        {"no key, fall-back off", "", false, "cloud", "", false,
         QStringLiteral("No API key: add one above, or turn on Local fallback")},
        {"a key", "", false, "cloud", "gsk-1", false, QString()},
        {"a blank key is none", "", false, "cloud", "  ", true, QStringLiteral("Used now: On device (no API key)")},
        {"local chosen in developer mode", "", true, "local", "", false, QString()},
        {"local chosen outside developer mode goes to the cloud", "", false, "local", "gsk-1", false,
         QStringLiteral("Used now: Cloud (fastest)")},
        {"a proxy build in developer mode", "http://127.0.0.1:9", true, "cloud", "", false, QString()},
    };
    for (const auto& c : cases) {
        qputenv("ORVANE_PROXY_BASE", c.proxy);
        defaults->set(QStringLiteral("devMode"), c.devMode);
        makeSettings({});
        auto vm = form();
        // The mode, key and fall-back are set only in the form, not saved, so routeText is worked
        // out from the form as it stands.
        vm->setTranscriptionMode(QString::fromLatin1(c.mode));
        vm->setApiKey(QString::fromLatin1(c.key));
        vm->setLocalFallbackEnabled(c.fallback);
        EXPECT_EQ(vm->routeText(), c.route) << c.what;
    }
    qunsetenv("ORVANE_PROXY_BASE");
}

// A stored Right Alt that the layout makes AltGr is ignored by the engine: the
// field says so from the start, until the user records another key.
TEST_F(SettingsViewModelTest, AStoredHoldKeyThatIsAltGrHereIsRefusedOnItsRow)
{
    defaults->set(QStringLiteral("holdToTalk"), true);
    // Hold-to-talk with the stored hold key 61, which the test names Right Alt.
    defaults->set(QStringLiteral("holdToTalkKeyCode"), 61);
    auto plain = form();
    // With altGrLayout false the stored key is accepted and no rejection shows.
    EXPECT_FALSE(plain->holdKeyRecorder().showRejection()) << "Right Alt is Right Alt on a US layout";

    // Set before form(), so the new form's check sees a layout where Right Alt is AltGr.
    altGrLayout = true;
    auto vm = form();
    EXPECT_TRUE(vm->holdKeyRecorder().showRejection());
    // The message shown is the shared kAltGrRejection text.
    EXPECT_EQ(vm->holdKeyRecorder().rejectionMessage(), KeyCaptureRules::kAltGrRejection);
    vm->holdKeyRecorder().click();
    // Starting a new capture clears the rejection until another key is recorded.
    EXPECT_FALSE(vm->holdKeyRecorder().showRejection());
    vm->holdKeyRecorder().click();

    defaults->set(QStringLiteral("holdToTalkKeyCode"), 62);
    // Hold key 62 shows no rejection even on the AltGr layout.
    EXPECT_FALSE(form()->holdKeyRecorder().showRejection()) << "Right Ctrl is no AltGr";
}

} // namespace
