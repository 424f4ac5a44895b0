// Compiled with orvane_core_paste's flags: the first include is of its own room or one below
// and builds; the second reaches a room above and must not.
#include "Core/Paste/PasteTarget.h"
#include "Core/Dictation/RecordingController.h"
