#pragma once
// Putting dictated text where the user was typing, the way a user would: the
// desktop clipboard (this process keeps owning it, so the text can be pasted
// again) and a synthetic paste key press for the window in front. Main thread.

#include "platform/WindowSystem.h"

#include <QString>
#include <chrono>
#include <functional>
#include <optional>

class Scheduler;

// How a paste ended: whether its keys were posted, and the chord it pressed or
// meant to press for its window ("Ctrl+V", "Ctrl+Shift+V", "Shift+Insert"),
// so a paste that did not go can name the keys the user should press. Empty
// when no chord was chosen (no display, no key codes).
struct PasteResult {
    bool posted = false;
    QString chord;
};

class TextPaster {
public:
    // Longest wait for modifiers the user still holds to be let go before the paste.
    static constexpr std::chrono::milliseconds kModifierReleaseWait{1000};
    // Longest wait for another program's hold on the whole keyboard (an open
    // menu, a window manager's key chain) to end before the paste: keys
    // posted meanwhile would go to that program, not to the target.
    static constexpr std::chrono::milliseconds kKeyboardGrabWait{1000};

    virtual ~TextPaster() = default;

    // Replaces the clipboard's contents with plain text; the old contents are gone.
    virtual void setClipboardText(const QString& text) = 0;
    // Whether a saved target still runs: its process first, then its window.
    virtual bool isRunning(const FrontmostApplication& target) = 0;
    // Asks the window manager to bring the target to the front; false when
    // there is no window manager or the window has gone.
    virtual bool activate(const FrontmostApplication& target) = 0;
    // Presses and lets go of the paste keys for the window that will take
    // them (the target's window while it exists, else the focused one).
    // Returns at once; `done` with posted true follows from the main loop.
    // `done` with posted false runs at once when no key press can be made, and after
    // kKeyboardGrabWait when another program still holds the keyboard (no
    // key is posted then; the text stays on the clipboard).
    virtual void postPaste(const std::optional<FrontmostApplication>& target, std::function<void(const PasteResult&)> done) = 0;
    // Called once the paste delay runs: looks up what the paste for `target`
    // will need, so that when the delay is over only the key press is left.
    virtual void preparePaste(const std::optional<FrontmostApplication>& target) { (void)target; }
    // At the start: lets go of paste keys that a former run, ended in the
    // middle of pressing them, left down.
    virtual void releaseKeysLeftDown() {}

    // Where the paste's own lines go (the keys it posts, the keyboard's state
    // around them): the caller's log. Never the text.
    void setNoteSink(std::function<void(const QString& line)> sink) { m_note = std::move(sink); }

    // X11 (XTest, the window manager's activation message); not owned when set.
    static TextPaster& shared();
    static void setShared(TextPaster* paster); // nullptr restores the default

protected:
    void note(const QString& line) const
    {
        if (m_note)
            m_note(line);
    }

private:
    std::function<void(const QString&)> m_note;
};
