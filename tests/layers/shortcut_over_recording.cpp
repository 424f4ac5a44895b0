// Compiled with orvane_core_shortcut's flags: the first include is of its own room or one below
// and builds; the second reaches a room above and must not.
#include "Core/Shortcut/HotkeyGestures.h"
#include "Core/Recording/AudioRecorder.h"
