// Compiled with orvane_engine_core's flags: the first include is of its own layer or one below
// and builds; the second reaches a layer above and must not.
#include "Helpers/Base/DebugLog.h"
#include "UI/Pill/PillGeometry.h"
