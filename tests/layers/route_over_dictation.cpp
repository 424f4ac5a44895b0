// Compiled with orvane_core_route's flags: the first include is of its own room or one below
// and builds; the second reaches a room above and must not.
#include "Core/Route/RouteFailure.h"
#include "Core/Dictation/DictationPipeline.h"
