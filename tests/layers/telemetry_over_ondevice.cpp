// Compiled with orvane_helpers_telemetry's flags: the first include is of its own room or one below
// and builds; the second reaches a room above it or beside it and must not.
#include "Helpers/Telemetry/MetricsStore.h"

#include "Core/OnDevice/WhisperModelStore.h"
