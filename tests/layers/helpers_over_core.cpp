// Compiled with orvane_engine_helpers's flags: the first include is of its own layer or one below
// and builds; the second reaches a layer above and must not.
#include "platform/Scheduler.h"
#include "Core/Common/RecordingState.h"
