/*
 * Opens the display on first get(), retries after a failure, and closes it on destruction.
 */
#include "platform/x11/X11Connection.h"

#include "platform/x11/X11OwnDisplay.h"

X11Connection::~X11Connection()
{
    X11OwnDisplay::close(m_display);
}

Display* X11Connection::get()
{
    if (!m_display)
        m_display = X11OwnDisplay::open(nullptr);
    return m_display;
}
