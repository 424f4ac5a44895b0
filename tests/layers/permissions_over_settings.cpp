// Compiled with orvane_helpers_permissions's flags: the first include is of its own room or one below
// and builds; the second reaches a room above it or beside it and must not.
#include "Helpers/Permissions/Permissions.h"
#include "Helpers/Settings/AppSettings.h"
