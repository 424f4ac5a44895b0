// Compiled with orvane_helpers_updates's flags: the first include is of its own room or one below
// and builds; the second reaches a room above and must not.
#include "Helpers/Updates/Updater.h"
#include "Helpers/Settings/AppSettings.h"
