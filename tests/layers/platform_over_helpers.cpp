// Compiled with orvane_platform's flags: the first include is of its own layer or one below
// and builds; the second reaches a layer above and must not.
#include "platform/Dispatch.h"

#include "Helpers/Settings/AppSettings.h"
