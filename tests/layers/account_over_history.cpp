// Compiled with orvane_helpers_account's flags: the first include is of its own room or one below
// and builds; the second reaches a room above it or beside it and must not.
#include "Helpers/Account/DeviceIdentifier.h"
#include "Helpers/History/HistoryEntry.h"
