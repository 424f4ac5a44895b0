// Compiled with orvane_core_stream's flags: the first include is of its own room or one below
// and builds; the second reaches a room above and must not.
#include "Core/Stream/StreamHandOff.h"
#include "Core/OnDevice/LocalTranscriptionService.h"
