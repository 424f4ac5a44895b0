// Compiled with orvane_ui_floating's flags: the first include is of its own layer or one below
// and builds; the second is an implementation of the platform, which only the
// programs' composition roots reach, and must not.
#include "platform/OverlayStrip.h"
#include "platform/x11/X11FloatingWindows.h"
