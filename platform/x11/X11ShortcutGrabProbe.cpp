/*
 * Tells whether another X client holds a key combination by trying to grab it with a key grabber
 * opened on first use, releasing any grab that succeeds. A mutex serializes calls and guards the
 * grabber.
 */
#include "platform/x11/X11ShortcutGrabProbe.h"

#include "Shared/KeyModifiers.h"

std::unique_ptr<ShortcutGrabProbe> ShortcutGrabProbe::makeSystem()
{
    return std::make_unique<X11ShortcutGrabProbe>();
}

bool X11ShortcutGrabProbe::isTakenByAnotherClient(std::uint16_t keyCode, std::uint64_t modifiers)
{
    // Modifier bits outside the mask are reported as not taken, and no grab is tried.
    if (modifiers & ~KeyModifiers::kMask)
        return false;
    std::lock_guard lock(m_mutex);
    if (!m_grabber) {
        auto grabber = GlobalKeyGrabber::createX11();
        // Its events are ignored; if it fails to open, nothing is kept, so the next call tries
        // again.
        if (!grabber->open([](const GlobalKeyGrabber::Event&) {}))
            return false;
        m_grabber = std::move(grabber);
    }
    const GlobalKeyGrabber::Combo combo{keyCode, modifiers};
    const GlobalKeyGrabber::GrabResult result = m_grabber->grab(combo);
    if (result == GlobalKeyGrabber::GrabResult::grabbed)
        m_grabber->ungrabAndWait(combo);
    return result == GlobalKeyGrabber::GrabResult::taken;
}
