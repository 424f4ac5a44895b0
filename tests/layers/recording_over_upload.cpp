// Compiled with orvane_core_recording's flags: the first include is of its own room or one below
// and builds; the second reaches a room above and must not.
#include "Core/Recording/RecordingError.h"
#include "Core/Upload/TranscriptionService.h"
