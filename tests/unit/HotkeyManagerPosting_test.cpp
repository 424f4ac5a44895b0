// The shortcut's glue around the rules, with a scripted key grabber: when
// delegate calls run, and what a settings change does to the grabs.

#include "Core/Shortcut/HotkeyManager.h"
#include "Helpers/Settings/AppSettings.h"
#include "Shared/KeyModifiers.h"
#include "platform/AccessibilityTrust.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

// Record of what the manager did to its grabbers; it outlives each grabber, so opens, closes and
// grabs add up across restarts, and handler is how the test injects key events.
struct Script {
    GlobalKeyGrabber::EventHandler handler;
    std::vector<GlobalKeyGrabber::Combo> grabbed;
    int opens = 0;
    int closes = 0;
};

class ScriptedGrabber : public GlobalKeyGrabber {
public:
    explicit ScriptedGrabber(Script& script) : m_script(script) {}
    // Always succeeds and keeps the handler; isOpen is true exactly while a handler is kept.
    bool open(EventHandler handler) override
    {
        ++m_script.opens;
        m_script.handler = std::move(handler);
        return true;
    }
    void close() override
    {
        // A close counts only when the grabber was open, so a repeated close leaves closes
        // unchanged; closing drops every grab.
        if (m_script.handler)
            ++m_script.closes;
        m_script.handler = nullptr;
        m_script.grabbed.clear();
    }
    bool isOpen() const override { return bool(m_script.handler); }
    // Every grab succeeds and is recorded in order; ungrab removes every equal combo.
    GrabResult grab(const Combo& combo) override
    {
        m_script.grabbed.push_back(combo);
        return GrabResult::grabbed;
    }
    void ungrab(const Combo& combo) override
    {
        std::erase(m_script.grabbed, combo);
    }
    bool watchKey(std::optional<quint16>) override { return true; }

private:
    Script& m_script;
};

class AlwaysTrusted : public AccessibilityTrust {
public:
    // Trust is granted without any prompt, so permissions never stop start.
    bool isProcessTrusted() override { return true; }
    bool isProcessTrustedWithPrompt() override { return true; }
    bool resetEntry(const QString&) override { return false; }
};

struct Delegate : HotkeyManagerDelegate {
    int triggers = 0;
    void hotkeyManagerDidTrigger(HotkeyManager&) override { ++triggers; }
    void hotkeyManagerDidRelease(HotkeyManager&) override {}
    void hotkeyManagerDidRequestCancel(HotkeyManager&) override {}
};

class HotkeyManagerPosting : public ::testing::Test {
protected:
    std::unique_ptr<HotkeyManager> make()
    {
        // Shortcut key 49 with Option; whenever the manager needs a grabber, the factory makes a
        // new ScriptedGrabber over the same script.
        return std::make_unique<HotkeyManager>(49, KeyModifiers::kOption, trust,
                                               [this] { return std::make_unique<ScriptedGrabber>(script); });
    }
    void press(quint16 key, quint64 flags)
    {
        // Calls the grabber's handler directly, the way a key event from the system would arrive.
        script.handler({GlobalKeyGrabber::EventType::keyDown, key, flags, 0});
    }

    AlwaysTrusted trust;
    Script script;
    Delegate delegate;
};

TEST_F(HotkeyManagerPosting, DelegateRunsLaterAndNeverAfterTheManagerIsGone)
{
    auto manager = make();
    manager->delegate = &delegate;
    ASSERT_TRUE(manager->start());
    press(49, KeyModifiers::kOption);
    EXPECT_EQ(delegate.triggers, 0); // not inside the event handling
    // The delegate call is queued and runs only once the event loop processes it.
    QCoreApplication::processEvents();
    EXPECT_EQ(delegate.triggers, 1);

    press(49, KeyModifiers::kOption);
    // A trigger queued before the manager is destroyed is dropped, never delivered.
    manager.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(delegate.triggers, 1);
}

TEST_F(HotkeyManagerPosting, HoldSettingsRegrabWithoutRestartAShortcutChangeRestarts)
{
    // AppSettings is shared across tests, so this test sets every value it relies on and turns
    // hold-to-talk off again at the end.
    AppSettings& settings = AppSettings::shared();
    settings.setHotkeyKeyCode(49);
    settings.setHotkeyModifiers(KeyModifiers::kOption);
    settings.setHoldToTalk(false);
    auto manager = make();
    manager->updateFromSettings(AppSettings::shared());
    ASSERT_TRUE(manager->start());
    ASSERT_EQ(script.opens, 1);

    // Turning hold-to-talk on adds the F5 grab to the grabber already open: no close and no second
    // open.
    settings.setHoldToTalk(true);
    settings.setHoldToTalkKeyCode(96); // F5
    manager->updateFromSettings(AppSettings::shared());
    EXPECT_EQ(script.opens, 1);
    EXPECT_EQ(script.closes, 0);
    EXPECT_NE(std::find(script.grabbed.begin(), script.grabbed.end(), GlobalKeyGrabber::Combo{96, 0, false}),
              script.grabbed.end());

    // Changing the shortcut key instead closes the grabber and opens a new one, which grabs the
    // new key with the kept modifiers.
    settings.setHotkeyKeyCode(3);
    manager->updateFromSettings(AppSettings::shared());
    EXPECT_EQ(script.closes, 1);
    EXPECT_EQ(script.opens, 2);
    EXPECT_TRUE(manager->isEnabled());
    EXPECT_NE(std::find(script.grabbed.begin(), script.grabbed.end(),
                        GlobalKeyGrabber::Combo{3, KeyModifiers::kOption, false}),
              script.grabbed.end());
    settings.setHoldToTalk(false);
}

TEST_F(HotkeyManagerPosting, KnowsWhichCombinationsItHolds)
{
    auto manager = make();
    // Nothing is held before start; afterwards only the exact key and modifiers match, and an
    // extra Shift does not.
    EXPECT_FALSE(manager->holdsCombination(49, KeyModifiers::kOption));
    ASSERT_TRUE(manager->start());
    EXPECT_TRUE(manager->holdsCombination(49, KeyModifiers::kOption));
    EXPECT_FALSE(manager->holdsCombination(49, KeyModifiers::kOption | KeyModifiers::kShift));
    EXPECT_FALSE(manager->holdsCombination(53, 0));
    manager->setIsRecording(true); // Escape, whatever the modifiers
    EXPECT_TRUE(manager->holdsCombination(53, KeyModifiers::kCommand));
    // After stop nothing is held at all.
    manager->stop();
    EXPECT_FALSE(manager->holdsCombination(49, KeyModifiers::kOption));
}

// Two listeners in one process keep to themselves: setting one aside leaves
// the other's grabs and keys, and a listener made after another went (aside
// at the time) starts taking its keys and answers for its own grabs only.
TEST_F(HotkeyManagerPosting, EachManagerKeepsItsOwnStandingAsideAndGrabs)
{
    using Combo = GlobalKeyGrabber::Combo;
    // A second manager with its own script, delegate and shortcut, so any crossover between the
    // two shows.
    Script otherScript;
    Delegate otherDelegate;
    HotkeyManager other(3, KeyModifiers::kControl, trust, [&] { return std::make_unique<ScriptedGrabber>(otherScript); });
    other.delegate = &otherDelegate;
    auto manager = make();
    manager->delegate = &delegate;
    ASSERT_TRUE(other.start());
    ASSERT_TRUE(manager->start());

    // Setting other aside releases its grab only; manager's grab and flag stay, and its key still
    // triggers.
    other.setSuppressForRecorder(true);
    EXPECT_TRUE(other.suppressForRecorder());
    EXPECT_FALSE(manager->suppressForRecorder());
    EXPECT_TRUE(otherScript.grabbed.empty()) << "the listener set aside keeps a grab";
    EXPECT_EQ(script.grabbed, (std::vector<Combo>{{49, KeyModifiers::kOption, false}}));
    EXPECT_TRUE(manager->holdsCombination(49, KeyModifiers::kOption));
    EXPECT_FALSE(other.holdsCombination(3, KeyModifiers::kControl));
    press(49, KeyModifiers::kOption);
    QCoreApplication::processEvents();
    EXPECT_EQ(delegate.triggers, 1);

    // Aside, and back: only its own grab returns.
    other.setSuppressForRecorder(false);
    // Back from aside, other grabs its own combination again and holds nothing of manager's.
    EXPECT_EQ(otherScript.grabbed, (std::vector<Combo>{{3, KeyModifiers::kControl, false}}));
    EXPECT_TRUE(other.holdsCombination(3, KeyModifiers::kControl));
    EXPECT_FALSE(other.holdsCombination(49, KeyModifiers::kOption));
    EXPECT_FALSE(manager->holdsCombination(3, KeyModifiers::kControl));
    otherScript.handler({GlobalKeyGrabber::EventType::keyDown, 3, KeyModifiers::kControl, 0});
    QCoreApplication::processEvents();
    EXPECT_EQ(otherDelegate.triggers, 1);

    // One that goes while set aside leaves nothing behind for the next.
    manager->setSuppressForRecorder(true);
    manager.reset();
    auto next = make();
    next->delegate = &delegate;
    EXPECT_FALSE(next->suppressForRecorder());
    ASSERT_TRUE(next->start());
    EXPECT_EQ(script.grabbed, (std::vector<Combo>{{49, KeyModifiers::kOption, false}}));
    EXPECT_TRUE(next->holdsCombination(49, KeyModifiers::kOption));
    EXPECT_FALSE(next->holdsCombination(3, KeyModifiers::kControl));
    press(49, KeyModifiers::kOption);
    QCoreApplication::processEvents();
    EXPECT_EQ(delegate.triggers, 2);

    // The one made first still answers for its own grab and acts on its keys.
    EXPECT_TRUE(other.holdsCombination(3, KeyModifiers::kControl));
    otherScript.handler({GlobalKeyGrabber::EventType::keyDown, 3, KeyModifiers::kControl, 0});
    QCoreApplication::processEvents();
    EXPECT_EQ(otherDelegate.triggers, 2);
}

} // namespace
