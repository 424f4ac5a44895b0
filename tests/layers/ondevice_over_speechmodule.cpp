// Compiled with orvane_core_ondevice's flags: the first include is of its own room or one below
// and builds; the second reaches a room above it or beside it and must not.
#include "Core/OnDevice/SpeechEngine.h"
#include "SpeechModule/WhisperSpeechEngine.h"
