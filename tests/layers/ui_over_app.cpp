// Compiled with orvane_engine_ui's flags: the first include is of its own layer or one below
// and builds; the second reaches a layer above and must not.
#include "Core/Route/DictationOutcome.h"
#include "App/EngineRuntime.h"
