#pragma once
// The program's own Xlib connections (besides the toolkit's). When the X
// server goes away (the session ends), a call on one of them fails instead of
// ending the process from whatever thread made it, and closing one then
// touches no socket: the toolkit's own connection decides how the program
// ends, once.

typedef struct _XDisplay Display;

namespace X11OwnDisplay {
// XOpenDisplay for one of the program's own connections; null when no display can be reached.
Display* open(const char* name);
// XCloseDisplay of a display from open(); null is ignored.
void close(Display* display);
// Puts the handler for lost connections back in front of one installed
// since (the toolkit installs its own when it starts).
void reassert();
// True once the connection has been lost.
bool isLost(Display* display);
} // namespace X11OwnDisplay
