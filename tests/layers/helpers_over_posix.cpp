// Compiled with orvane_helpers_telemetry's flags: the first include is of its own layer or one below
// and builds; the second is an implementation of the platform, which only the
// programs' composition roots reach, and must not.
#include "platform/CrashCapture.h"
#include "platform/posix/ProcessTerminal.h"
