// Compiled with orvane_ui_floating's flags: the first include is of its own room or one below
// and builds; the second reaches a room above it or beside it and must not.
#include "UI/Pill/PillGeometry.h"

#include "UI/StatusBar/PopoverViewModel.h"
