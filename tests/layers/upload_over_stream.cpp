// Compiled with orvane_core_upload's flags: the first include is of its own room or one below
// and builds; the second reaches a room above and must not.
#include "Core/Upload/TranscriptionTiming.h"
#include "Core/Stream/RealtimeTranscriptionService.h"
