#pragma once
#include "platform/TextPaster.h"

#include "platform/linux/X11Connection.h"
#include "platform/linux/X11KeyboardState.h"
#include "Shared/LivenessToken.h"

#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

typedef struct _XDisplay Display;

// QClipboard for the text; XTest for the keys on a connection of its own:
// Ctrl+V, or Ctrl+Shift+V for terminal emulators (Ctrl+V types a control
// character there), or Shift+Insert for xterm and rxvt, which have no
// clipboard chord and paste the PRIMARY selection: the text is offered there
// too, for them only. Key codes come from the server's keymap.
class X11TextPaster : public TextPaster {
public:
    enum class Chord { controlV, controlShiftV, shiftInsert };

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

    // The chord a window of this WM_CLASS (instance, class) pastes with.
    static Chord chordFor(const QString& instance, const QString& windowClass);
    static const QStringList& terminalClasses();
    // Terminals that paste only the PRIMARY selection, on Shift+Insert.
    static const QStringList& primaryPasteClasses();

private:
    struct Press;
    struct Prepared;
    Scheduler& scheduler() const;
    bool hasXTest(Display* display);
    // The chord and key codes for keys that `receiver` takes (0: the focused window); none without key codes.
    std::optional<Press> pressFor(Display* display, unsigned long receiver) const;
    // Of `modifierCodes`, the keys the server sees held.
    static std::vector<int> heldModifiers(Display* display, const std::vector<int>& modifierCodes);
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

    Scheduler* m_scheduler;
    QString m_text; // the clipboard's, offered as PRIMARY where the paste needs it
    X11Connection m_connection;
    std::optional<bool> m_hasXTest; // the connection's server has XTest
    std::optional<int> m_xkbEvent; // XKB's event type on the connection; -1 without XKB
    std::optional<X11KeyboardState> m_keyboardState; // followed between preparePaste() and the paste
    std::unique_ptr<Prepared> m_prepared;
    unsigned long m_focusWatched = 0; // the target's window while its focus events are followed
    bool m_keyboardHeld = false; // by another client, as those events tell
    LivenessToken m_alive;
};
