// Key capture of the Shortcut and Hold to Talk pages: the pages' names for
// shortcuts and hold keys, what each page accepts, refuses and lets through,
// and what it stores in the engine's domain and announces.

#include "Shared/Defaults.h"
#include "Shared/KeyCaptureRules.h"
#include "Shared/OrvaneNotification.h"
#include "launcher/Engine/EngineDefaults.h"
#include "launcher/Onboarding/HoldToTalkStepViewModel.h"
#include "launcher/Onboarding/OnboardingState.h"
#include "launcher/Onboarding/ShortcutNames.h"
#include "launcher/Onboarding/ShortcutStepViewModel.h"
#include "support/KeyEvents.h"
#include "support/fake/ManualScheduler.h"
#include "support/Offscreen.h"
#include "support/QtTestPrinters.h"

#include <QFile>
#include <QWindow>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A window of the launcher that records the key presses that reach it.
class KeyWindow : public QWindow {
public:
    // Native scan codes of the key presses delivered to this window, in arrival order. Tests
    // compare this list to see which presses a page let through and which it kept for itself.
    QList<quint32> pressed;

protected:
    // Only presses are recorded, not releases, so an event sent with down set to false never shows
    // up in pressed.
    void keyPressEvent(QKeyEvent* event) override { pressed << event->nativeScanCode(); }
};

// Drains pending events three times, so events queued while earlier ones were handled are also
// processed before the test checks anything.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Reads the engine settings afresh on each call. It returns an invalid QVariant when there is no
// suite or the key was never stored, so QVariant() in an expectation means "not written".
QVariant engineValue(const QString& key)
{
    const auto suite = EngineDefaults::readEngineSettings();
    return suite && suite->hasStoredValue(key) ? suite->object(key) : QVariant();
}

// Modifier bits, read from the rows, are 0x20000 Shift, 0x40000 Ctrl, 0x80000 Alt and 0x100000
// Super. So 0x1E0000 sets all four, and they must still come out in the order Ctrl, Alt, Shift,
// Super. Key codes outside the name table are shown by number, for example 30 gives "Key 30".
TEST(ShortcutNames, WordsInFixedOrderAndKeysOutsideTheTableByNumber)
{
    const struct {
        quint16 key;
        quint64 modifiers;
        const char* shown;
    } shortcuts[] = {
        {49, 0x80000, "Alt + Space"},
        {2, 0x40000 | 0x100000, "Ctrl + Super + D"},
        {2, 0x1E0000, "Ctrl + Alt + Shift + Super + D"},
        {30, 0x80000, "Alt + Key 30"},
        {96, 0x80000, "Alt + Key 96"},
        {49, 0, "Space"},
        {43, 0x40000, "Ctrl + ,"},
        {50, 0x20000, "Shift + `"},
        {36, 0x100000, "Super + Enter"},
        {53, 0x40000, "Ctrl + Escape"},
        {10, 0x40000, "Ctrl + Key 10"},
    };
    for (const auto& s : shortcuts)
        EXPECT_EQ(ShortcutNames::displayString(s.key, s.modifiers), QString::fromUtf8(s.shown)) << s.shown;

    // Hold keys get side-specific modifier names and F-key names. Any other code falls back to
    // "Key N", so code 2, shown as "D" in a shortcut, is "Key 2" here.
    const std::pair<quint16, const char*> holdKeys[] = {
        {61, "Right Alt"}, {59, "Left Ctrl"}, {60, "Right Shift"}, {54, "Right Super"},
        {122, "F1"}, {97, "F6"}, {111, "F12"}, {63, "Key 63"}, {2, "Key 2"},
    };
    for (const auto& [code, name] : holdKeys)
        EXPECT_EQ(ShortcutNames::holdKeyName(code), QString::fromUtf8(name)) << code;
}

// Each test starts at the page named by step(), with a real window that receives synthetic key
// events. posts collects the notifications a page sends, and stepPosts collects the object names
// OnboardingState reports as steps complete.
class ShortcutStepsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test stops unless it runs offscreen, because the window below is actually created
        // and receives real key events.
        ASSERT_TRUE(runsOffscreen());
        window.create();
        reset();
    }
    // A fresh start for the next case of a table: no engine file, the state at this page.
    void reset()
    {
        QFile::remove(EngineDefaults::engineFilePath());
        posts.clear();
        window.pressed.clear();
        stateHolder = std::make_unique<OnboardingState>(
            [this](const QString&, const QString& object, const QVariantMap&) { stepPosts << object; });
        while (state().currentStep() != step())
            state().completeCurrentStep();
        stepPosts.clear();
    }
    OnboardingState& state() { return *stateHolder; }
    void TearDown() override { QFile::remove(EngineDefaults::engineFilePath()); }
    virtual OnboardingStep step() const = 0;
    // Appends each notification name the page sends, so tests can count how often settings were
    // announced.
    ShortcutStepViewModel::Poster poster()
    {
        return [this](const QString& name) { posts << name; };
    }
    // Sends one key event (a press, or a release when down is false) with the given held modifiers
    // and optional Qt key. It then settles, so both the page and the window have reacted before
    // the caller checks.
    void press(quint32 code, Qt::KeyboardModifiers held = {}, bool down = true, int qtKey = Qt::Key_unknown)
    {
        sendKey(&window, code, held, down, qtKey);
        settle();
    }

    KeyWindow window;
    // Delayed work of a page runs only when a test calls advance, so the confirmation delay can be
    // checked to the millisecond.
    ManualScheduler scheduler;
    QStringList posts;
    QStringList stepPosts;
    std::unique_ptr<OnboardingState> stateHolder;
};

class ShortcutStepTest : public ShortcutStepsTest {
    OnboardingStep step() const override { return OnboardingStep::shortcut; }
};

TEST_F(ShortcutStepTest, UseDefaultStoresOptionSpaceAsChosenAnnouncesItAndMovesOnAtOnce)
{
    ShortcutStepViewModel page(state(), scheduler, poster());
    page.appear();
    EXPECT_EQ(page.shortcutDisplayString(), QStringLiteral("Alt + Space"));
    page.useDefault();
    page.useDefault(); // a second click before the next page shows
    // The values 49 and 524288 (0x80000) are the pair that the names table shows as "Alt + Space".
    // The second useDefault call above must not write, post or complete the step again, so there
    // is one notification and one step name.
    EXPECT_EQ(engineValue(QStringLiteral("hotkeyKeyCode")), QVariant(49));
    EXPECT_EQ(engineValue(QStringLiteral("hotkeyModifiers")), QVariant(524288));
    EXPECT_EQ(engineValue(QStringLiteral("shortcutConfiguredByUser")), QVariant(true));
    EXPECT_EQ(posts, QStringList{OrvaneNotification::settingsChanged});
    EXPECT_EQ(stepPosts, QStringList{QStringLiteral("Shortcut")});
    EXPECT_EQ(state().currentStep(), OnboardingStep::holdToTalk);
}

TEST_F(ShortcutStepTest, ACapturedCombinationIsConfirmedThenStoredAfterTheDelay)
{
    // Each row gives the combo to type, whether Caps Lock is pressed first, and the key code, mask
    // and text expected. Control+F5 stores 96, which the names table shows as "Key 96".
    const struct {
        const char* name;
        KeyCombo combo;
        bool capsLockFirst;
        quint16 keyCode;
        quint64 modifiers;
        const char* shown;
    } cases[] = {
        {"Control+Shift+D", {{{XKey::controlL, Qt::ControlModifier}, {XKey::shiftL, Qt::ShiftModifier}}, XKey::d}, false, 2,
         0x60000, "Ctrl + Shift + D"},
        {"Caps Lock, then Alt+K", {{{XKey::altL, Qt::AltModifier}}, XKey::k}, true, 40, 0x80000, "Alt + K"},
        {"Super+X", {{{XKey::superL, Qt::MetaModifier}}, XKey::x}, false, 7, 0x100000, "Super + X"},
        {"Control+F5", {{{XKey::controlL, Qt::ControlModifier}}, XKey::f5}, false, 96, 0x40000, "Ctrl + Key 96"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        {
            // The page lives in an inner block, so it is destroyed with any pending delay before
            // the next row resets the state.
            ShortcutStepViewModel page(state(), scheduler, poster());
            page.recordCustom();
            EXPECT_TRUE(page.isRecording());
            EXPECT_TRUE(page.isListening());
            if (c.capsLockFirst)
                press(XKey::capsLock);
            typeCombo(&window, c.combo);
            settle();
            EXPECT_FALSE(page.isRecording());
            EXPECT_FALSE(page.isListening());
            EXPECT_TRUE(page.confirmed());
            EXPECT_EQ(page.shortcutDisplayString(), QString::fromUtf8(c.shown));
            // The captured press reached no window; the modifiers did.
            EXPECT_FALSE(window.pressed.contains(c.combo.key));
            EXPECT_TRUE(window.pressed.contains(c.combo.modifiers.first().first));

            // Offered to the running engine at once, so its word on a clash comes back in time.
            EXPECT_EQ(posts, QStringList{OrvaneNotification::settingsChanged});
            EXPECT_EQ(engineValue(QStringLiteral("hotkeyKeyCode")), QVariant(int(c.keyCode)));
            // The key code is already stored for the engine to see, but the user-chosen flag is
            // not, so the choice is not yet final.
            EXPECT_EQ(engineValue(QStringLiteral("shortcutConfiguredByUser")), QVariant());
            // 1199 ms is one short of the delay, so nothing more is posted and the page is still
            // current. The 1 ms after it reaches 1200 ms, and the second post, the flag and the
            // move to the next step all happen then.
            scheduler.advance(1199ms);
            EXPECT_EQ(posts.size(), 1);
            EXPECT_EQ(state().currentStep(), OnboardingStep::shortcut);
            scheduler.advance(1ms);
            EXPECT_EQ(engineValue(QStringLiteral("hotkeyKeyCode")), QVariant(int(c.keyCode)));
            EXPECT_EQ(engineValue(QStringLiteral("hotkeyModifiers")), QVariant(qint64(c.modifiers)));
            EXPECT_EQ(engineValue(QStringLiteral("shortcutConfiguredByUser")), QVariant(true));
            EXPECT_EQ(posts, (QStringList{OrvaneNotification::settingsChanged, OrvaneNotification::settingsChanged}));
            EXPECT_EQ(state().currentStep(), OnboardingStep::holdToTalk);
        }
    }
}

TEST_F(ShortcutStepTest, KeysWithoutAModifierAndLoneModifiersAreNotCaptured)
{
    ShortcutStepViewModel page(state(), scheduler, poster());
    page.recordCustom();
    press(XKey::f5);
    press(XKey::d);
    // Modifier keys alone, one after the other, never make a shortcut.
    press(XKey::controlL);
    press(XKey::shiftL, Qt::ControlModifier);
    press(XKey::shiftL, Qt::ControlModifier | Qt::ShiftModifier, false);
    press(XKey::controlL, Qt::ControlModifier, false);
    // After six events, capture is still on and nothing is confirmed.
    EXPECT_TRUE(page.isRecording());
    EXPECT_TRUE(page.isListening());
    EXPECT_FALSE(page.confirmed());
    // Every refused press reached the window; the two releases do not appear because KeyWindow
    // records presses only.
    EXPECT_EQ(window.pressed, (QList<quint32>{XKey::f5, XKey::d, XKey::controlL, XKey::shiftL}));
    // Advancing well past the delay shows that nothing was scheduled: no engine file was ever
    // written.
    scheduler.advance(5s);
    EXPECT_FALSE(QFile::exists(EngineDefaults::engineFilePath()));
}

// Escape and cancel both end capture and confirm Alt + Space. After the same 1200 ms delay it is
// stored as the user's choice and the page moves on.
TEST_F(ShortcutStepTest, EscapeOrCancelConfirmsTheDefaultAsChosenByTheUser)
{
    for (bool viaEscape : {true, false}) {
        SCOPED_TRACE(viaEscape ? "Escape" : "Cancel");
        reset();
        {
            ShortcutStepViewModel page(state(), scheduler, poster());
            page.recordCustom();
            if (viaEscape)
                press(XKey::escape);
            else
                page.cancelRecording();
            EXPECT_FALSE(page.isRecording());
            EXPECT_FALSE(page.isListening());
            EXPECT_TRUE(page.confirmed());
            EXPECT_EQ(page.shortcutDisplayString(), QStringLiteral("Alt + Space"));
            scheduler.advance(1200ms);
            EXPECT_EQ(engineValue(QStringLiteral("hotkeyKeyCode")), QVariant(49));
            EXPECT_EQ(engineValue(QStringLiteral("hotkeyModifiers")), QVariant(0x80000));
            EXPECT_EQ(engineValue(QStringLiteral("shortcutConfiguredByUser")), QVariant(true));
            EXPECT_EQ(state().currentStep(), OnboardingStep::holdToTalk);
        }
    }
}

TEST_F(ShortcutStepTest, AShortcutAlreadyChosenPassesThePageOverWithoutWriting)
{
    // With the flag stored, appear() completes the page at once and leaves the stored values
    // alone. hotkeyModifiers stays unset and nothing is announced.
    EngineDefaults::writeEngineValues({{QStringLiteral("shortcutConfiguredByUser"), true},
                                       {QStringLiteral("hotkeyKeyCode"), 2}});
    ShortcutStepViewModel page(state(), scheduler, poster());
    page.appear();
    EXPECT_EQ(state().currentStep(), OnboardingStep::holdToTalk);
    EXPECT_EQ(engineValue(QStringLiteral("hotkeyKeyCode")), QVariant(2));
    EXPECT_FALSE(engineValue(QStringLiteral("hotkeyModifiers")).isValid());
    EXPECT_TRUE(posts.isEmpty());

    // Not chosen yet (or no engine file at all): the page stays, and the read made no file.
    QFile::remove(EngineDefaults::engineFilePath());
    // This state starts at the first step and uses a reporter that does nothing, since its posts
    // are not checked.
    OnboardingState fresh([](const QString&, const QString&, const QVariantMap&) {});
    ShortcutStepViewModel other(fresh, scheduler, poster());
    other.appear();
    // Index 0 shows that appear() completed nothing when no flag could be read.
    EXPECT_EQ(fresh.currentStepIndex(), 0);
    EXPECT_FALSE(QFile::exists(EngineDefaults::engineFilePath()));
}

TEST_F(ShortcutStepTest, LeavingThePageStopsListeningAndDropsAPendingSave)
{
    ShortcutStepViewModel page(state(), scheduler, poster());
    page.recordCustom();
    // Once the page has disappeared it stops listening, so the Ctrl+D below reaches the window
    // uncaptured.
    page.disappear();
    EXPECT_FALSE(page.isListening());
    press(XKey::d, Qt::ControlModifier);
    EXPECT_EQ(window.pressed, QList<quint32>{XKey::d});

    // Cancel confirms the default and offers it to the engine at once. Disappearing before the
    // 1200 ms delay drops the final save and the step completion.
    ShortcutStepViewModel confirming(state(), scheduler, poster());
    confirming.recordCustom();
    confirming.cancelRecording();
    confirming.disappear();
    scheduler.advance(2s);
    // Only the offer to the engine went; the page was not completed.
    EXPECT_EQ(posts, QStringList{OrvaneNotification::settingsChanged});
    EXPECT_EQ(engineValue(QStringLiteral("shortcutConfiguredByUser")), QVariant());
    EXPECT_EQ(state().currentStep(), OnboardingStep::shortcut);
}

class HoldToTalkStepTest : public ShortcutStepsTest {
    OnboardingStep step() const override { return OnboardingStep::holdToTalk; }
};

TEST_F(HoldToTalkStepTest, EnableStoresRightOptionAsChosenAnnouncesItAndMovesOn)
{
    // This page takes no scheduler, so saving and completing happen inside saveAndComplete itself.
    // The second call writes and posts nothing more.
    HoldToTalkStepViewModel page(state(), poster());
    page.appear();
    EXPECT_EQ(page.keyName(), QStringLiteral("Right Alt"));
    page.saveAndComplete();
    page.saveAndComplete();
    EXPECT_EQ(engineValue(QStringLiteral("holdToTalk")), QVariant(true));
    EXPECT_EQ(engineValue(QStringLiteral("holdToTalkKeyCode")), QVariant(61));
    EXPECT_EQ(engineValue(QStringLiteral("holdToTalkConfiguredByUser")), QVariant(true));
    EXPECT_EQ(posts, QStringList{OrvaneNotification::settingsChanged});
    EXPECT_EQ(stepPosts, QStringList{QStringLiteral("Hold to Talk")});
    EXPECT_EQ(state().currentStep(), OnboardingStep::microphoneTest);
}

TEST_F(HoldToTalkStepTest, ModifierKeysOfEitherSideAndFunctionKeysAreAccepted)
{
    // reachesWindow records that modifier presses were let through to the window while the F6
    // press was kept by the page.
    const struct {
        const char* name;
        quint32 scanCode;
        quint16 keyCode;
        const char* shown;
        bool reachesWindow;
    } cases[] = {
        {"left Control", XKey::controlL, 59, "Left Ctrl", true},
        {"right Shift", XKey::shiftR, 60, "Right Shift", true},
        {"right Alt (AltGr too)", XKey::altR, 61, "Right Alt", true},
        {"F6", XKey::f6, 97, "F6", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        {
            HoldToTalkStepViewModel page(state(), poster());
            page.startRecordingKey();
            EXPECT_TRUE(page.isRecordingKey());
            press(c.scanCode);
            EXPECT_FALSE(page.isRecordingKey());
            EXPECT_FALSE(page.isListening());
            // The selected code changes as soon as the key is pressed; saveAndComplete then writes
            // exactly that code.
            EXPECT_EQ(page.selectedKeyCode(), c.keyCode);
            EXPECT_EQ(page.keyName(), QString::fromUtf8(c.shown));
            EXPECT_EQ(window.pressed.contains(c.scanCode), c.reachesWindow);
            page.saveAndComplete();
            EXPECT_EQ(engineValue(QStringLiteral("holdToTalkKeyCode")), QVariant(int(c.keyCode)));
        }
    }
}

// Where Right Alt is AltGr it types "@" and "€": the page starts from
// Right Ctrl and refuses AltGr with the reason, capture going on.
TEST_F(HoldToTalkStepTest, AnAltGrLayoutOffersRightCtrlAndRefusesAltGr)
{
    // The last argument is a predicate. False keeps the starting key at 61 (Right Alt), and true
    // starts from 62 (Right Ctrl).
    HoldToTalkStepViewModel usPage(state(), poster(), nullptr, [] { return false; });
    EXPECT_EQ(usPage.selectedKeyCode(), 61);
    HoldToTalkStepViewModel page(state(), poster(), nullptr, [] { return true; });
    EXPECT_EQ(page.selectedKeyCode(), 62);
    EXPECT_EQ(page.keyName(), QStringLiteral("Right Ctrl"));
    page.startRecordingKey();
    // Right Alt sent as Qt::Key_AltGr is refused: capture goes on and the AltGr reason is shown.
    press(XKey::altR, {}, true, Qt::Key_AltGr);
    EXPECT_TRUE(page.isRecordingKey());
    EXPECT_TRUE(page.showRejection());
    EXPECT_EQ(page.rejectionText(), KeyCaptureRules::kAltGrRejection);
    // Its release selects nothing, so the key stays 62.
    press(XKey::altR, {}, false, Qt::Key_AltGr);
    EXPECT_EQ(page.selectedKeyCode(), 62);
    // A later refused Super press replaces the AltGr reason with the page's general one. The
    // selection stays 62, and that is what gets saved.
    press(XKey::superL);
    EXPECT_EQ(page.rejectionText(), HoldToTalkStepViewModel::kRejection);
    page.saveAndComplete();
    EXPECT_EQ(engineValue(QStringLiteral("holdToTalkKeyCode")), QVariant(62));
}

TEST_F(HoldToTalkStepTest, CommandAndOrdinaryKeysAreRefusedWhileCaptureGoesOn)
{
    HoldToTalkStepViewModel page(state(), poster());
    page.startRecordingKey();
    // Caps Lock produces no refusal.
    press(XKey::capsLock);
    EXPECT_FALSE(page.showRejection());
    press(XKey::superL);
    EXPECT_TRUE(page.showRejection());
    EXPECT_TRUE(page.isRecordingKey());

    // Stopping and restarting capture clears the reason.
    page.stopRecordingKey();
    page.startRecordingKey();
    EXPECT_FALSE(page.showRejection());
    press(XKey::d);
    EXPECT_TRUE(page.showRejection());
    EXPECT_TRUE(page.isRecordingKey());
    // A modifier coming up alone picks nothing.
    press(XKey::altL, Qt::AltModifier, false);
    EXPECT_TRUE(page.isRecordingKey());

    // An accepted key afterwards takes the reason away with it.
    press(XKey::shiftL);
    // 56 is the code the page gives Left Shift, the same as in the choices table below.
    EXPECT_EQ(page.selectedKeyCode(), 56);
    EXPECT_FALSE(page.showRejection());
}

// The reason a key was refused is about that key: once a key the page takes
// is chosen it goes, whatever was refused before (AltGr on a layout where
// Right Alt types characters, Super, a typing key).
TEST_F(HoldToTalkStepTest, ARefusalGoesOnceAnAcceptedKeyIsChosen)
{
    // This is the scan code used for the Right Ctrl choice below.
    constexpr quint32 xControlR = 105;
    const struct {
        const char* what;
        quint32 scanCode;
        int qtKey;
        QString reason;
    } refusals[] = {
        {"AltGr", XKey::altR, Qt::Key_AltGr, KeyCaptureRules::kAltGrRejection},
        {"Super", XKey::superL, Qt::Key_unknown, HoldToTalkStepViewModel::kRejection},
        {"a letter", XKey::d, Qt::Key_unknown, HoldToTalkStepViewModel::kRejection},
    };
    const struct {
        const char* what;
        quint32 scanCode;
        quint16 keyCode;
    } choices[] = {
        {"Right Ctrl", xControlR, 62},
        {"Left Shift", XKey::shiftL, 56},
        {"F6", XKey::f6, 97},
    };
    // Every refusal is paired with every choice, nine runs in all. Each run starts from a fresh
    // state with the AltGr predicate on, and the ASSERT ends a pairing early if the refusal did
    // not register.
    for (const auto& refusal : refusals) {
        for (const auto& choice : choices) {
            SCOPED_TRACE(std::string(refusal.what) + " then " + choice.what);
            reset();
            HoldToTalkStepViewModel page(state(), poster(), nullptr, [] { return true; });
            page.startRecordingKey();
            press(refusal.scanCode, {}, true, refusal.qtKey);
            ASSERT_TRUE(page.showRejection());
            EXPECT_EQ(page.rejectionText(), refusal.reason);
            EXPECT_TRUE(page.isRecordingKey());
            press(choice.scanCode);
            EXPECT_FALSE(page.isRecordingKey());
            EXPECT_EQ(page.selectedKeyCode(), choice.keyCode);
            EXPECT_FALSE(page.showRejection());
        }
    }
}

TEST_F(HoldToTalkStepTest, EscapeAndCancelKeepTheKeySkipWritesNothing)
{
    HoldToTalkStepViewModel page(state(), poster());
    page.startRecordingKey();
    // Escape ends capture and keeps the key that was selected, 61.
    press(XKey::escape);
    EXPECT_FALSE(page.isRecordingKey());
    EXPECT_FALSE(page.isListening());
    EXPECT_EQ(page.selectedKeyCode(), 61);
    page.startRecordingKey();
    // After capture is stopped, a Left Ctrl press changes nothing.
    page.stopRecordingKey();
    press(XKey::controlL);
    EXPECT_EQ(page.selectedKeyCode(), 61);

    page.startRecordingKey();
    // Skipping during capture stops listening, writes no file and announces nothing. The step is
    // marked skipped rather than completed before the page moves on.
    page.skip();
    EXPECT_FALSE(page.isListening());
    EXPECT_FALSE(QFile::exists(EngineDefaults::engineFilePath()));
    EXPECT_TRUE(posts.isEmpty());
    EXPECT_EQ(state().status(OnboardingStep::holdToTalk), StepStatus::skipped);
    EXPECT_EQ(state().currentStep(), OnboardingStep::microphoneTest);
}

TEST_F(HoldToTalkStepTest, AHoldKeyAlreadyChosenPassesThePageOver)
{
    // Only the flag is stored. appear() completes the step without writing holdToTalk or posting.
    EngineDefaults::writeEngineValues({{QStringLiteral("holdToTalkConfiguredByUser"), true}});
    HoldToTalkStepViewModel page(state(), poster());
    page.appear();
    EXPECT_EQ(state().currentStep(), OnboardingStep::microphoneTest);
    EXPECT_FALSE(engineValue(QStringLiteral("holdToTalk")).isValid());
    EXPECT_TRUE(posts.isEmpty());
}

} // namespace
