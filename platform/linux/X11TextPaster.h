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
class QSocketNotifier;

// QClipboard for the text; XTest for the keys on a connection of its own.
// The chord is the one the window's application pastes the clipboard with:
// Ctrl+V; Ctrl+Shift+V for the terminal emulators known to bind it (Ctrl+V
// types a control character there); Shift+Insert for Emacs (Ctrl+V scrolls
// there) and, from the PRIMARY selection, for xterm, rxvt and any other
// program that holds a pseudo-terminal's master: every X terminal pastes
// PRIMARY on Shift+Insert. PRIMARY then holds the text only until the window
// has read it; the user's selection is given back afterwards.
// The chord is pressed and let go in one burst: a key the user types at the
// same moment cannot join its modifiers, and no end of the process can leave
// them down (a file in $XDG_RUNTIME_DIR names the keys while the burst is on
// its way; the next start lets go of those still down).
// Key codes come from the server's keymap.
class X11TextPaster : public TextPaster {
public:
    enum class Chord { controlV, controlShiftV, shiftInsert };
    // How a window takes the text: its chord, and whether that reads PRIMARY.
    struct Paste {
        Chord chord = Chord::controlV;
        bool fromPrimary = false;
        bool operator==(const Paste&) const = default;
    };
    // Longest wait for the window to read PRIMARY before the user's selection is given back anyway.
    static constexpr std::chrono::milliseconds kPrimaryReadWait{3000};
    // Longest wait for the user's PRIMARY text before the paste goes on without saving it.
    static constexpr std::chrono::milliseconds kPrimarySaveWait{300};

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

    // How a window of this WM_CLASS (instance, class) takes the paste;
    // `holdsTerminal`: its program holds a pseudo-terminal's master.
    static Paste pasteFor(const QString& instance, const QString& windowClass, bool holdsTerminal = false);
    // How `window` (or its nearest ancestor with WM_CLASS) takes the paste.
    static Paste pasteForWindow(Display* display, unsigned long window);
    // The chord as shown to users: "Ctrl+V", "Ctrl+Shift+V", "Shift+Insert".
    static QString chordName(Chord chord);
    // Terminals known to paste the clipboard on Ctrl+Shift+V.
    static const QStringList& terminalClasses();
    // Terminals that paste only the PRIMARY selection, on Shift+Insert.
    static const QStringList& primaryPasteClasses();
    // Applications whose Ctrl+V is no paste, which paste the clipboard on Shift+Insert.
    static const QStringList& shiftInsertClasses();
    // The file naming the paste keys while their burst is on its way to the server.
    static QString keysDownFile();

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
    // The waits for the keyboard and the modifiers, then the keys.
    // `stale`: the modifiers seen in `before` are asked of the server again.
    void proceed(std::shared_ptr<Press> press, const std::optional<X11KeyboardState>& before, bool stale = false);
    // PRIMARY for a window that reads it: the user's text saved, this
    // client's own window owning it with the paste's text, and given back
    // once the window has read it.
    struct PrimaryLoan;
    void savePrimary(std::shared_ptr<Press> press, std::optional<X11KeyboardState> before);
    void lendPrimary(Display* display);
    void servePrimary(int pollsLeft);
    void returnPrimary(Display* display);
    // Answers the requests for PRIMARY that have come, and notes losing it.
    void serveSelection(Display* display);
    unsigned long selectionWindow(Display* display);

    Scheduler* m_scheduler;
    QString m_text; // the clipboard's, offered as PRIMARY where the paste needs it
    X11Connection m_connection;
    std::optional<bool> m_hasXTest; // the connection's server has XTest
    std::optional<int> m_xkbEvent; // XKB's event type on the connection; -1 without XKB
    std::optional<X11KeyboardState> m_keyboardState; // followed between preparePaste() and the paste
    std::unique_ptr<Prepared> m_prepared;
    std::unique_ptr<PrimaryLoan> m_primaryLoan;
    unsigned long m_selectionWindow = 0;
    std::unique_ptr<QSocketNotifier> m_selectionRequests;
    unsigned long m_focusWatched = 0; // the target's window while its focus events are followed
    bool m_keyboardHeld = false; // by another client, as those events tell
    LivenessToken m_alive;
};
