// Compiled with orvane_launcher's flags: the first include is of its own layer or one below
// and builds; the second reaches a layer above and must not.
#include "Shared/KeyCodes.h"
#include "Core/Common/RecordingState.h"
