// The application-local key monitor both programs' shortcut recorders use:
// which handler sees which event, what a taken event keeps from the windows,
// and Qt's shortcut check before a press asking the handler only once.

#include "Shared/KeyModifiers.h"
#include "platform/LocalKeyMonitor.h"
#include "support/KeyEvents.h"
#include "support/Offscreen.h"

#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

namespace {
namespace Mod = KeyModifiers;

// Records the native scan code of every key event that reaches the window, so a test can tell a
// taken event (missing here) from one passed on.
class KeyWindow : public QWindow {
public:
    QList<quint32> received;

protected:
    void keyPressEvent(QKeyEvent* event) override { received << event->nativeScanCode(); }
    void keyReleaseEvent(QKeyEvent* event) override { received << event->nativeScanCode(); }
};

// One handler call: which handler ran, and the key code, modifier bits and press state of the
// stroke it got; the defaulted == lets whole sequences be compared.
struct Seen {
    char kind; // 'd' key-down, 'f' flags-changed
    quint16 keyCode;
    quint64 flags;
    bool press;
    bool operator==(const Seen&) const = default;
};

class LocalKeyMonitorTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(runsOffscreen()); }
    void listen(bool take = true, bool withKeyDown = true, bool withFlags = true)
    {
        // Builds one handler per kind; each appends what it was given and returns take, which is
        // its answer on whether the event is kept from the windows.
        auto record = [this, take](char kind) {
            return [this, take, kind](const KeyStroke::Stroke& s) {
                seen.push_back({kind, s.keyCode, s.flags, s.press});
                return take;
            };
        };
        // An empty Handler for a kind leaves those events unasked.
        monitor = std::make_unique<LocalKeyMonitor>(withKeyDown ? record('d') : LocalKeyMonitor::Handler(),
                                                    withFlags ? record('f') : LocalKeyMonitor::Handler());
    }
    bool send(QObject* to, QEvent::Type type, quint32 code, Qt::KeyboardModifiers held = {}, bool repeat = false)
    {
        // Only the scan code and the held modifiers carry the key: the Qt key is unknown and the
        // native virtual key and native modifiers are zero.
        QKeyEvent event(type, Qt::Key_unknown, held, code, 0, 0, QString(), repeat);
        // QEvent starts out accepted; clearing it first makes the return value show whether the
        // monitor accepted the event.
        event.setAccepted(false);
        QCoreApplication::sendEvent(to, &event);
        return event.isAccepted();
    }

    KeyWindow window;
    std::vector<Seen> seen;
    std::unique_ptr<LocalKeyMonitor> monitor;
};

// A row without an expected call must reach the window untouched: key releases of ordinary keys,
// auto-repeats and a keycode missing from the table all pass unasked. A modifier key's release
// reports its own bit gone, as "left Alt up" gives flags 0.
TEST_F(LocalKeyMonitorTest, OrdinaryPressesGoToKeyDownModifierKeysToFlagsChangedTheRestPasses)
{
    const struct {
        const char* what;
        QEvent::Type type;
        quint32 code;
        Qt::KeyboardModifiers held;
        bool repeat;
        std::optional<Seen> expected;
    } cases[] = {
        {"Control+D down", QEvent::KeyPress, XKey::d, Qt::ControlModifier, false, Seen{'d', 2, Mod::kControl, true}},
        {"F5 down", QEvent::KeyPress, XKey::f5, {}, false, Seen{'d', 96, 0, true}},
        {"D up", QEvent::KeyRelease, XKey::d, {}, false, std::nullopt},
        {"right Shift down", QEvent::KeyPress, XKey::shiftR, {}, false, Seen{'f', 60, Mod::kShift, true}},
        {"left Alt up", QEvent::KeyRelease, XKey::altL, Qt::AltModifier, false, Seen{'f', 58, 0, false}},
        {"Caps Lock down", QEvent::KeyPress, XKey::capsLock, {}, false, Seen{'f', 57, 0, true}},
        {"D repeating", QEvent::KeyPress, XKey::d, {}, true, std::nullopt},
        {"a keycode outside the table", QEvent::KeyPress, 8, {}, false, std::nullopt},
    };
    listen();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for every row so each row is judged on its own event.
        seen.clear();
        window.received.clear();
        send(&window, c.type, c.code, c.held, c.repeat);
        if (c.expected) {
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen.front(), *c.expected);
            EXPECT_TRUE(window.received.isEmpty()) << "a taken event reaches no window";
        } else {
            EXPECT_TRUE(seen.empty());
            EXPECT_EQ(window.received, QList<quint32>{c.code});
        }
    }
}

TEST_F(LocalKeyMonitorTest, EventsLeftAloneOrNotTakenReachTheWindowAndNothingIsSeenOnceRemoved)
{
    // Handlers that answer false still see both events, and both still reach the window.
    listen(/*take=*/false);
    send(&window, QEvent::KeyPress, XKey::d, Qt::ControlModifier);
    send(&window, QEvent::KeyPress, XKey::controlL);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(window.received, (QList<quint32>{XKey::d, XKey::controlL}));

    // A monitor without a flags-changed handler lets modifier keys pass unasked.
    seen.clear();
    window.received.clear();
    listen(/*take=*/true, /*withKeyDown=*/true, /*withFlags=*/false);
    send(&window, QEvent::KeyPress, XKey::shiftL);
    send(&window, QEvent::KeyPress, XKey::d, Qt::ShiftModifier);
    EXPECT_EQ(seen, (std::vector<Seen>{{'d', 2, Mod::kShift, true}}));
    EXPECT_EQ(window.received, QList<quint32>{XKey::shiftL});

    seen.clear();
    window.received.clear();
    monitor.reset();
    send(&window, QEvent::KeyPress, XKey::d, Qt::ControlModifier);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(window.received, QList<quint32>{XKey::d});
}

// Only the press sent to the window reaches a handler; the same press sent on to an item, and even
// a Shift release sent straight to it, are not seen.
TEST_F(LocalKeyMonitorTest, AWindowsCopyToItsItemsIsNotSeenAgain)
{
    listen(/*take=*/false);
    QObject item;
    send(&window, QEvent::KeyPress, XKey::d);
    send(&item, QEvent::KeyPress, XKey::d);
    send(&item, QEvent::KeyRelease, XKey::shiftL, Qt::ShiftModifier);
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(LocalKeyMonitorTest, TheShortcutCheckBeforeAPressAsksOnceAndThePressKeepsThatAnswer)
{
    for (bool take : {true, false}) {
        SCOPED_TRACE(take ? "taken" : "passed");
        seen.clear();
        window.received.clear();
        listen(take);
        // Qt asks the focus object (here an item) whether it overrides window shortcuts.
        QObject item;
        // The handler is asked at the shortcut check, and the override is accepted exactly when it
        // takes the key.
        EXPECT_EQ(send(&item, QEvent::ShortcutOverride, XKey::escape), take)
            << "a taken key keeps the window's shortcuts from firing";
        send(&window, QEvent::KeyPress, XKey::escape);
        // A single call: the press that follows reuses the answer given at the shortcut check
        // instead of asking again.
        EXPECT_EQ(seen, (std::vector<Seen>{{'d', 53, 0, true}}));
        EXPECT_EQ(window.received.isEmpty(), take);

        // The answer is used up: the next press is asked afresh.
        send(&window, QEvent::KeyPress, XKey::escape);
        // The answer served one press only, so this press asks the handler again.
        EXPECT_EQ(seen.size(), 2u);
    }
}

} // namespace
