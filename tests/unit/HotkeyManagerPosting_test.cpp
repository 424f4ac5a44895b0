// The shortcut's glue around the rules, with a scripted key grabber: when
// delegate calls run, and what a settings change does to the grabs.

#include "Core/Shortcut/HotkeyManager.h"
#include "Helpers/AppSettings.h"
#include "Shared/KeyModifiers.h"
#include "platform/AccessibilityTrust.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

struct Script {
    GlobalKeyGrabber::EventHandler handler;
    std::vector<GlobalKeyGrabber::Combo> grabbed;
    int opens = 0;
    int closes = 0;
};

class ScriptedGrabber : public GlobalKeyGrabber {
public:
    explicit ScriptedGrabber(Script& script) : m_script(script) {}
    bool open(EventHandler handler) override
    {
        ++m_script.opens;
        m_script.handler = std::move(handler);
        return true;
    }
    void close() override
    {
        if (m_script.handler)
            ++m_script.closes;
        m_script.handler = nullptr;
        m_script.grabbed.clear();
    }
    bool isOpen() const override { return bool(m_script.handler); }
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
        return std::make_unique<HotkeyManager>(49, KeyModifiers::kOption, trust,
                                               [this] { return std::make_unique<ScriptedGrabber>(script); });
    }
    void press(quint16 key, quint64 flags)
    {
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
    QCoreApplication::processEvents();
    EXPECT_EQ(delegate.triggers, 1);

    press(49, KeyModifiers::kOption);
    manager.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(delegate.triggers, 1);
}

TEST_F(HotkeyManagerPosting, HoldSettingsRegrabWithoutRestartAShortcutChangeRestarts)
{
    AppSettings& settings = AppSettings::shared();
    settings.setHotkeyKeyCode(49);
    settings.setHotkeyModifiers(KeyModifiers::kOption);
    settings.setHoldToTalk(false);
    auto manager = make();
    manager->updateFromSettings(AppSettings::shared());
    ASSERT_TRUE(manager->start());
    ASSERT_EQ(script.opens, 1);

    settings.setHoldToTalk(true);
    settings.setHoldToTalkKeyCode(96); // F5
    manager->updateFromSettings(AppSettings::shared());
    EXPECT_EQ(script.opens, 1);
    EXPECT_EQ(script.closes, 0);
    EXPECT_NE(std::find(script.grabbed.begin(), script.grabbed.end(), GlobalKeyGrabber::Combo{96, 0, false}),
              script.grabbed.end());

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
    EXPECT_FALSE(HotkeyManager::holdsCombination(49, KeyModifiers::kOption));
    ASSERT_TRUE(manager->start());
    EXPECT_TRUE(HotkeyManager::holdsCombination(49, KeyModifiers::kOption));
    EXPECT_FALSE(HotkeyManager::holdsCombination(49, KeyModifiers::kOption | KeyModifiers::kShift));
    EXPECT_FALSE(HotkeyManager::holdsCombination(53, 0));
    manager->setIsRecording(true); // Escape, whatever the modifiers
    EXPECT_TRUE(HotkeyManager::holdsCombination(53, KeyModifiers::kCommand));
    manager->stop();
    EXPECT_FALSE(HotkeyManager::holdsCombination(49, KeyModifiers::kOption));
}

} // namespace
