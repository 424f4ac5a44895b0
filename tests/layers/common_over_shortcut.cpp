// Compiled with orvane_core_common's flags: the first include is of its own room or one below
// and builds; the second reaches a room above and must not.
#include "Core/Common/RecordingState.h"
#include "Core/Shortcut/DictationCommands.h"
