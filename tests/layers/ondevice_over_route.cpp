// Compiled with orvane_core_ondevice's flags: the first include is of its own room or one below
// and builds; the second reaches a room above and must not.
#include "Core/OnDevice/OnDeviceCall.h"
#include "Core/Route/OnDeviceRoute.h"
