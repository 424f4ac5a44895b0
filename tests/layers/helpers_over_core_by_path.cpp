// Compiled with orvane_engine_helpers's flags: the first include is of its own layer or one below
// and builds; the second names a layer above by its path from the source root and must not.
#include "Helpers/Base/DebugLog.h"
#include "engine/Core/Common/RecordingState.h"
