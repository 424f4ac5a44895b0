#pragma once
// The application a dictation pastes into: the one in front when the
// recording starts, unless that is the engine itself.

#include "platform/WindowSystem.h"

#include <optional>

std::optional<FrontmostApplication> choosePasteTarget();
