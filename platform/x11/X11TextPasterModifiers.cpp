// X11TextPaster's view of the modifier keys: XKB's state, followed from the
// paste's start so a key the user still holds is seen without a round trip.
#include "platform/x11/X11TextPaster.h"

// Xlib's macros come after every Qt header.
#include "platform/x11/X11KeyboardState.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {
// XKB's events waiting on the connection, oldest first.
template<typename Each>
void readKeyboardEvents(Display* display, int xkbEvent, Each each)
{
    XEventsQueued(display, QueuedAfterReading); // what has arrived, without asking the server
    XEvent event;
    while (XCheckTypedEvent(display, xkbEvent, &event))
        each(reinterpret_cast<const XkbEvent&>(event));
}
} // namespace

void X11TextPaster::followModifiers(Display* display)
{
    m_keyboardState.reset();
    if (!m_xkbEvent) {
        int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        m_xkbEvent = XkbQueryExtension(display, &opcode, &event, &error, &major, &minor) ? event : -1;
    }
    if (*m_xkbEvent < 0)
        return;
    XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbModifierBaseMask, XkbModifierBaseMask);
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) {
        stopFollowingModifiers(display);
        return;
    }
    // Events queued before the state's answer are older than it.
    readKeyboardEvents(display, *m_xkbEvent, [](const XkbEvent&) {});
    m_keyboardState = X11KeyboardState(state.mods, state.base_mods, state.latched_mods, state.locked_mods, state.group);
}

std::optional<bool> X11TextPaster::followedModifiersDown(Display* display)
{
    if (!m_keyboardState)
        return std::nullopt;
    readKeyboardEvents(display, *m_xkbEvent, [this](const XkbEvent& event) {
        if (event.any.xkb_type == XkbStateNotify)
            m_keyboardState = X11KeyboardState(event.state.mods, event.state.base_mods, event.state.latched_mods,
                                               event.state.locked_mods, event.state.group);
    });
    return m_keyboardState->anyDown();
}

void X11TextPaster::stopFollowingModifiers(Display* display)
{
    if (!m_xkbEvent || *m_xkbEvent < 0)
        return;
    m_keyboardState.reset();
    // Unread events would pile up on the server for a connection nobody reads.
    XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbModifierBaseMask, 0);
    XFlush(display);
    readKeyboardEvents(display, *m_xkbEvent, [](const XkbEvent&) {});
}
