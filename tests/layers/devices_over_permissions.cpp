// Compiled with orvane_helpers_devices's flags: the first include is of its own room or one below
// and builds; the second reaches a room above it or beside it and must not.
#include "Helpers/Devices/AudioDeviceManager.h"

#include "Helpers/Permissions/Permissions.h"
