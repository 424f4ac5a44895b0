// Compiled with orvane_core_launcher's flags: the first include is of its own room or one below
// and builds; the second reaches a room above and must not.
#include "Core/Launcher/TestDictation.h"
#include "Core/Dictation/RecordingController.h"
