#pragma once
#include "platform/TextPaster.h"

#include "platform/x11/X11Connection.h"
#include "platform/x11/X11KeyboardState.h"
#include "platform/x11/X11PrimaryLoan.h"
#include "platform/x11/X11WindowPaste.h"
#include "Shared/LivenessToken.h"

#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

typedef struct _XDisplay Display;

// QClipboard for the text; XTest for the keys on a connection of its own.
// The chord is the one the window's application pastes with (X11WindowPaste).
// A chord that reads PRIMARY has it lent for the paste (X11PrimaryLoan).
// The chord is pressed and let go in one burst: a key the user types at the
// same moment cannot join its modifiers, and no end of the process can leave
// them down (PasteKeysRecord names the keys while the burst is on its way;
// the next start lets go of those still down).
// Key codes come from the server's keymap.
class X11TextPaster : public TextPaster {
public:
    using Chord = X11WindowPaste::Chord;
    using Paste = X11WindowPaste;
    // Longest wait for the window to read PRIMARY before the user's selection is given back anyway.
    static constexpr std::chrono::milliseconds kPrimaryReadWait{3000};
    // Longest wait for the user's PRIMARY text before the paste goes on without saving it.
    static constexpr std::chrono::milliseconds kPrimarySaveWait{300};
    // Longest wait for the focus to come back to the target once it is brought back.
    static constexpr std::chrono::milliseconds kFocusReturnWait{500};

    // `scheduler` nullptr: the shared one at each use.
    explicit X11TextPaster(Scheduler* scheduler = nullptr);
    ~X11TextPaster() override;

    void setClipboardText(const QString& text) override;
    bool isRunning(const FrontmostApplication& target) override;
    bool activate(const FrontmostApplication& target) override;
    void postPaste(const std::optional<FrontmostApplication>& target, std::function<void(const PasteResult&)> done) override;
    // For a target whose window exists: its chord, key codes and the modifier
    // keys, looked up while the paste delay runs. The focused window, when
    // there is no target, is read at the paste itself.
    void preparePaste(const std::optional<FrontmostApplication>& target) override;

    void releaseKeysLeftDown() override;

private:
    struct Press;
    struct Prepared;
    Scheduler& scheduler() const;
    bool hasXTest(Display* display);
    // The chord and key codes for keys that `receiver` takes (0: the focused window); none without key codes.
    std::optional<Press> pressFor(Display* display, unsigned long receiver) const;
    // Of `codes`, the keys the server sees held.
    static std::vector<int> keysHeld(Display* display, const std::vector<int>& codes);
    static void releaseKeys(Display* display, const std::vector<int>& codes);
    // Starts following the keyboard's modifier state from its events, so the
    // paste needs no round trip to learn that none is held.
    void followModifiers(Display* display);
    // Whether a modifier key is down by the events read so far; none when not followed.
    std::optional<bool> followedModifiersDown(Display* display);
    void stopFollowingModifiers(Display* display);
    void waitForModifiers(std::shared_ptr<Press> press);
    // Follows the focus events of the target's window: a keyboard grab by
    // another client shows there (FocusOut in grab mode, or the focus arriving
    // while grabbed) without this client touching the keyboard. XGetInputFocus
    // still names the target during such a grab.
    void watchFocus(Display* display, unsigned long window);
    void stopWatchingFocus(Display* display);
    // Whether another client holds the keyboard, by the focus events read so far.
    bool keyboardHeldElsewhere(Display* display);
    void waitForKeyboard(std::shared_ptr<Press> press);
    // The bounded poll of the waits before the keys: `settled` is asked now and
    // every kModifierPoll after, at most `pollsLeft` more times; `then` gets
    // whether it settled. Without a display the paste ends unposted.
    void pollUntil(std::shared_ptr<Press> press, int pollsLeft, const std::function<bool(Display*)>& settled,
                   const std::function<void(Display*, bool settled)>& then);
    void pressChord(std::shared_ptr<Press> press);
    // Asks the window manager to bring `window` to the front (and give it the focus).
    bool activateWindow(Display* display, unsigned long window);
    // The chord, only while its window has the focus (brought back once where it left).
    void pressInFocus(std::shared_ptr<Press> press);
    // Ends a paste whose keys were not posted, the text left for the user's own chord.
    void leaveForTheUser(Display* display, const std::shared_ptr<Press>& press);
    // The waits for the keyboard and the modifiers, then the keys.
    // `stale`: the modifiers seen in `before` are asked of the server again.
    void proceed(std::shared_ptr<Press> press, const std::optional<X11KeyboardState>& before, bool stale = false);
    // PRIMARY's owner is asked for the user's text, then the paste goes on.
    void savePrimary(std::shared_ptr<Press> press, std::optional<X11KeyboardState> before);

    Scheduler* m_scheduler;
    X11Connection m_connection;
    std::optional<bool> m_hasXTest; // the connection's server has XTest
    std::optional<int> m_xkbEvent; // XKB's event type on the connection; -1 without XKB
    std::optional<X11KeyboardState> m_keyboardState; // followed between preparePaste() and the paste
    std::unique_ptr<Prepared> m_prepared;
    X11PrimaryLoan m_primary; // lent the clipboard's text where the paste needs it
    unsigned long m_focusWatched = 0; // the target's window while its focus events are followed
    bool m_keyboardHeld = false; // by another client, as those events tell
    LivenessToken m_alive;
};
