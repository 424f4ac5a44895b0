// The guide names the shortcut's character key as the active keyboard layout
// prints it: the Shortcut page after a capture (the key pressed is the one
// the name is printed on) and the Try It page over the engine's stored
// shortcut, under us, de and fr, and again after a switch of layout while the
// pages are shown. The layout is that of the test's own X display.

#include "Shared/KeyCodeTable.h"
#include "launcher/Engine/EngineDefaults.h"
#include "launcher/Onboarding/MicrophoneTestStepViewModel.h"
#include "launcher/Onboarding/OnboardingState.h"
#include "launcher/Onboarding/ShortcutStepViewModel.h"
#include "platform/KeyboardLayoutFollower.h"
#include "support/KeyEvents.h"
#include "support/KeyboardLayouts.h"
#include "support/fake/ManualScheduler.h"
#include "support/Offscreen.h"
#include "support/WindowManagerDisplay.h"

#include <QFile>
#include <QSignalSpy>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

constexpr quint64 kCtrlShift = 0x40000 | 0x20000;

class OnboardingShortcutNamesByLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runsOffscreen());
        ASSERT_TRUE(desktop.isOpen());
        ASSERT_TRUE(KeyboardLayouts::switchTo("us", QStringLiteral("Z"))) << "setxkbmap (x11-xkb-utils) is needed";
        window.create();
        // The engine file is removed before each test so the Try It page sees only the hotkey
        // values this test writes; TearDown removes it again and puts back the us layout so later
        // tests do not inherit a de or fr keyboard.
        QFile::remove(EngineDefaults::engineFilePath());
    }
    void TearDown() override
    {
        QFile::remove(EngineDefaults::engineFilePath());
        KeyboardLayouts::switchTo("us", QStringLiteral("Z"));
    }
    // Builds a fresh OnboardingState and completes steps one by one until `step` is current; the
    // callback it is given ignores everything posted to it.
    std::unique_ptr<OnboardingState> stateAt(OnboardingStep step)
    {
        auto state = std::make_unique<OnboardingState>([](const QString&, const QString&, const QVariantMap&) {});
        while (state->currentStep() != step)
            state->completeCurrentStep();
        return state;
    }
    static void settle()
    {
        // Three rounds of event processing, so that work queued while earlier events were handled
        // also runs before the checks.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    // Ctrl+Shift and the key at `keyCode`'s place, into the page's recorder.
    void capture(ShortcutStepViewModel& page, quint16 keyCode)
    {
        // The key is typed by its X keycode for the same physical place as `keyCode`, so under any
        // layout the page hears the key the label is printed on.
        page.recordCustom();
        const std::optional<quint8> x = KeyCodeTable::xKeyCode(keyCode);
        ASSERT_TRUE(x);
        typeCombo(&window, {{{XKey::controlL, Qt::ControlModifier}, {XKey::shiftL, Qt::ShiftModifier}}, *x});
        settle();
        // Fails the test here if the recorder did not accept Ctrl+Shift plus that key, before any
        // name is compared.
        ASSERT_TRUE(page.confirmed());
    }

    WindowManagerDisplay desktop;
    KeyboardLayoutFollower follower;
    ManualScheduler scheduler;
    QWindow window;
    // Whatever the pages post is dropped.
    ShortcutStepViewModel::Poster poster = [](const QString&) {};
};

TEST_F(OnboardingShortcutNamesByLayoutTest, GuideAndTryItNameTheKeyAsTheLayoutPrintsIt)
{
    QString layout;
    // The layout is switched only when a case names a different one than the case before, so
    // consecutive cases of one layout share a single setxkbmap call.
    for (const auto& c : KeyboardLayouts::kCases) {
        SCOPED_TRACE(std::string(c.layout) + " key " + std::to_string(c.keyCode));
        if (layout != QLatin1String(c.layout)) {
            layout = QString::fromLatin1(c.layout);
            ASSERT_TRUE(KeyboardLayouts::switchTo(c.layout, KeyboardLayouts::zPlace(c.layout)));
        }
        // Both pages must print the same text: the modifiers as "Ctrl + Shift" and the key as the
        // case's label for the active layout.
        const QString shown = QStringLiteral("Ctrl + Shift + ") + QString::fromUtf8(c.label);
        {
            // Each page gets its own freshly advanced state, scoped to its block, so the guide and
            // Try It do not share one.
            auto state = stateAt(OnboardingStep::shortcut);
            ShortcutStepViewModel guide(*state, scheduler, poster);
            capture(guide, c.keyCode);
            EXPECT_EQ(guide.keyCode(), c.keyCode);
            EXPECT_EQ(guide.shortcutDisplayString(), shown) << "guide";
        }
        {
            // Written before Try It is built, because that page names the engine's stored
            // shortcut: the keycode of the case with kCtrlShift as its modifiers.
            ASSERT_TRUE(EngineDefaults::writeEngineValues({{QStringLiteral("hotkeyKeyCode"), c.keyCode},
                                                           {QStringLiteral("hotkeyModifiers"), kCtrlShift}}));
            auto state = stateAt(OnboardingStep::microphoneTest);
            MicrophoneTestStepViewModel tryIt(*state, scheduler, poster);
            EXPECT_EQ(tryIt.shortcutDisplayString(), shown) << "Try It";
        }
    }
}

TEST_F(OnboardingShortcutNamesByLayoutTest, ASwitchOfLayoutRenamesTheShownShortcut)
{
    auto guideState = stateAt(OnboardingStep::shortcut);
    ShortcutStepViewModel guide(*guideState, scheduler, poster);
    capture(guide, 6); // the US Z place
    ASSERT_TRUE(EngineDefaults::writeEngineValues({{QStringLiteral("hotkeyKeyCode"), 6},
                                                   {QStringLiteral("hotkeyModifiers"), kCtrlShift}}));
    auto tryItState = stateAt(OnboardingStep::microphoneTest);
    MicrophoneTestStepViewModel tryIt(*tryItState, scheduler, poster);
    EXPECT_EQ(guide.shortcutDisplayString(), QStringLiteral("Ctrl + Shift + Z"));
    EXPECT_EQ(tryIt.shortcutDisplayString(), QStringLiteral("Ctrl + Shift + Z"));
    // The spies start after the first checks, so only signals caused by the layout switch are
    // counted.
    QSignalSpy guideSpy(&guide, &ShortcutStepViewModel::changed);
    QSignalSpy tryItSpy(&tryIt, &MicrophoneTestStepViewModel::changed);

    // Keycode 6 stays put; under de that place prints Y, so both pages must rename the shortcut
    // without a new capture.
    ASSERT_TRUE(KeyboardLayouts::switchTo("de", QStringLiteral("Y")));
    settle();
    EXPECT_EQ(guide.shortcutDisplayString(), QStringLiteral("Ctrl + Shift + Y"));
    EXPECT_EQ(tryIt.shortcutDisplayString(), QStringLiteral("Ctrl + Shift + Y"));
    EXPECT_GE(guideSpy.count(), 1) << "the page's text is not told to change";
    EXPECT_GE(tryItSpy.count(), 1) << "the page's text is not told to change";
}

} // namespace
