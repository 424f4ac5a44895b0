#pragma once
// The keyboard as the X server has it, in words for a log line: XKB's
// modifiers (down, latched, locked) and group, and, asked of the server, the
// keys down and the focused window. Tells afterwards where synthetic keys went.

#include <QString>

#include <vector>

typedef struct _XDisplay Display;

class X11KeyboardState {
public:
    X11KeyboardState(unsigned mods, unsigned down, unsigned latched, unsigned locked, int group)
        : m_mods(mods), m_down(down), m_latched(latched), m_locked(locked), m_group(group)
    {
    }

    // A modifier key is down (latched and locked ones aside).
    bool anyDown() const { return m_down != 0; }
    QString describe() const;
    // The server's state now (round trips): XKB's when `xkb` (the extension is
    // there), the key codes down and the focused window.
    static QString describeServer(Display* display, bool xkb);
    // The key codes down on the server now (one round trip), ascending.
    static std::vector<int> keysDown(Display* display);
    // The key codes the server counts as modifiers (lock keys aside), each once.
    static std::vector<int> modifierKeys(Display* display);
    // "[37 55]".
    static QString codeList(const std::vector<int>& codes);

private:
    unsigned m_mods, m_down, m_latched, m_locked;
    int m_group;
};
