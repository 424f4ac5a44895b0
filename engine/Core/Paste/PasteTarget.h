#pragma once
// The application a dictation pastes into: the one in front when the
// recording starts; when that is the engine itself, the first visible regular
// application of another program, the active one first. None when there is
// no such application (the caller keeps its earlier target).

#include "platform/WindowSystem.h"

#include <optional>

std::optional<FrontmostApplication> choosePasteTarget(WindowSystem& windows);
