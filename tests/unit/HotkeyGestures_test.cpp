/*
 * Table-driven checks of the pure key-event rules: handle takes a Config, a State the caller keeps
 * between events, and one KeyEvent, and returns whether to swallow the event, which calls to make
 * and what to log. Each scenario runs its steps in order on one fresh State, so a hold started by
 * one step is seen by the next. The recording flag is not part of State; each step supplies it
 * through Config.isRecording, as the owner would.
 */
#include "Core/Shortcut/HotkeyGestures.h"
#include "Shared/KeyModifiers.h"

#include "support/QtTestPrinters.h"

#include <gtest/gtest.h>

using namespace HotkeyGestures;
using namespace KeyModifiers;

namespace {

// The last field is the pressed flag; modifier-key events are built as flagsChanged with no
// modifier flags of their own.
KeyEvent down(quint16 key, quint64 flags = 0) { return {EventType::keyDown, key, flags, true}; }
KeyEvent up(quint16 key, quint64 flags = 0) { return {EventType::keyUp, key, flags, false}; }
KeyEvent modDown(quint16 key) { return {EventType::flagsChanged, key, 0, true}; }
KeyEvent modUp(quint16 key) { return {EventType::flagsChanged, key, 0, false}; }

constexpr quint16 kF5 = 96;
constexpr quint16 kA = 0;

struct Step {
    KeyEvent event;
    bool swallow;
    std::vector<Call> calls;
    bool isRecording = false; // value the owner keeps while this event arrives
};

struct Scenario {
    const char* name;
    Config config;
    std::vector<Step> steps;
};

Config toggleOnly() { return {}; }
// One hold key is an ordinary key, which the rules swallow; the other is a modifier, which they
// only watch.
Config holdF5() { Config c; c.holdToTalk = true; c.holdToTalkKeyCode = kF5; return c; }
Config holdRightOption() { Config c; c.holdToTalk = true; c.holdToTalkKeyCode = kRightOptionKeyCode; return c; }

const std::vector<Scenario>& scenarios()
{
    // After Escape cancels during a hold, the same press's repeats and release are still swallowed
    // but call nothing, and only a fresh press triggers again; a release of F5 with no hold active
    // passes untouched. The last row puts caps lock into the shortcut itself, and since caps lock
    // is ignored on events such a shortcut never matches.
    static const std::vector<Scenario> all{
        {"option space triggers and is swallowed", toggleOnly(),
         {{down(kSpaceKeyCode, kOption), true, {Call::trigger}}, {up(kSpaceKeyCode, kOption), false, {}}}},
        {"extra shift prevents the match", toggleOnly(),
         {{down(kSpaceKeyCode, kOption | kShift), false, {}}}},
        {"caps lock never affects a match", toggleOnly(),
         {{down(kSpaceKeyCode, kOption | kCapsLock), true, {Call::trigger}}}},
        {"plain space passes", toggleOnly(), {{down(kSpaceKeyCode), false, {}}}},
        {"each auto-repeat of the shortcut triggers", toggleOnly(),
         {{down(kSpaceKeyCode, kOption), true, {Call::trigger}},
          {down(kSpaceKeyCode, kOption), true, {Call::trigger}}}},
        {"escape passes when not recording", toggleOnly(), {{down(kEscapeKeyCode), false, {}}}},
        {"escape cancels while recording, modifiers ignored", toggleOnly(),
         {{down(kEscapeKeyCode, kShift), true, {Call::cancel}, true}}},
        {"plain hold key: press, repeats, release", holdF5(),
         {{down(kF5), true, {Call::trigger}},
          {down(kF5), true, {}, true},
          {down(kF5), true, {}, true},
          {up(kF5), true, {Call::release}, true},
          {up(kF5), false, {}}}},
        {"shift plus hold key is not a hold press", holdF5(),
         {{down(kF5, kShift), false, {}}, {up(kF5, kShift), false, {}}}},
        {"escape during a plain hold: repeats and release start nothing", holdF5(),
         {{down(kF5), true, {Call::trigger}},
          {down(kEscapeKeyCode), true, {Call::cancel}, true},
          {down(kF5), true, {}},
          {up(kF5), true, {}},
          {down(kF5), true, {Call::trigger}},
          {up(kF5), true, {Call::release}, true}}},
        {"modifier hold key is watched, never swallowed", holdRightOption(),
         {{modDown(kRightOptionKeyCode), false, {Call::trigger}},
          {modDown(kRightOptionKeyCode), false, {}, true},
          {modUp(kRightOptionKeyCode), false, {Call::release}, true},
          {modDown(58), false, {}},
          {modUp(58), false, {}}}},
        {"escape during a modifier hold: its release starts nothing", holdRightOption(),
         {{modDown(kRightOptionKeyCode), false, {Call::trigger}},
          {down(kEscapeKeyCode, kOption), true, {Call::cancel}, true},
          {modUp(kRightOptionKeyCode), false, {}},
          {modDown(kRightOptionKeyCode), false, {Call::trigger}}}},
        {"hold off: the hold key does nothing", Config{},
         {{down(kF5), false, {}}, {modDown(kRightOptionKeyCode), false, {}}}},
        {"modifier bits outside the mask in the setting never match",
         Config{kSpaceKeyCode, kOption | kCapsLock},
         {{down(kSpaceKeyCode, kOption | kCapsLock), false, {}}}},
    };
    return all;
}

TEST(HotkeyGestures, Scenarios)
{
    for (const auto& scenario : scenarios()) {
        SCOPED_TRACE(scenario.name);
        State state;
        int index = 0;
        for (const auto& step : scenario.steps) {
            SCOPED_TRACE(testing::Message() << "step " << index++);
            Config config = scenario.config;
            // The recording flag changes per step, so it goes into a per-step copy of the
            // scenario's Config.
            config.isRecording = step.isRecording;
            const Outcome out = handle(config, state, step.event);
            EXPECT_EQ(out.swallow, step.swallow);
            EXPECT_EQ(out.calls, step.calls);
        }
    }
}

TEST(HotkeyGestures, LogNamesOnlyTheWatchedKeys)
{
    // One State is kept across all these calls, so its event count grows with each one, which
    // shows in the number on the shortcut's log line.
    Config config = holdF5();
    State state;
    // Ordinary typing, with and without modifiers, never reaches the log.
    for (quint16 key : {kA, quint16(1), quint16(36), kSpaceKeyCode})
        EXPECT_TRUE(handle(config, state, down(key, key == kSpaceKeyCode ? 0 : kShift)).log.isEmpty()) << key;
    EXPECT_TRUE(handle(config, state, up(kA)).log.isEmpty());

    const auto shortcut = handle(config, state, down(kSpaceKeyCode, kOption));
    ASSERT_EQ(shortcut.log.size(), 2);
    EXPECT_EQ(shortcut.log[0],
              QStringLiteral("KeyEvent #5: key=49(Space) mods=Alt+ | Expected: key=49 mods=Alt+ | Match: keyMatch=true modMatch=true"));
    EXPECT_EQ(shortcut.log[1], QStringLiteral("*** HOTKEY TRIGGERED! ***"));

    // F5 is the configured hold key, so its press and release each log their own line.
    const auto hold = handle(config, state, down(kF5));
    EXPECT_EQ(hold.log.last(), QStringLiteral("*** HOLD-TO-TALK: F5 pressed — starting ***"));
    EXPECT_EQ(handle(config, state, up(kF5)).log,
              QStringList{QStringLiteral("*** HOLD-TO-TALK: F5 released — stopping ***")});
}

TEST(HotkeyGestures, DiagnosticLineAfterTwentyEventsOnlyForOptionSpace)
{
    Config config;
    config.keyCode = 0x03; // F
    config.modifierFlags = kControl;
    State state;
    // Starting at the verbose limit: for a shortcut other than Option+Space the per-event KeyEvent
    // line is gone while the trigger line remains.
    state.eventCount = kVerboseKeyEventCount;
    EXPECT_TRUE(handle(config, state, down(0x03, kControl)).log.contains(QStringLiteral("*** HOTKEY TRIGGERED! ***")));
    EXPECT_FALSE(handle(config, state, down(0x03, kControl)).log.first().startsWith(QStringLiteral("KeyEvent")));
}

} // namespace
