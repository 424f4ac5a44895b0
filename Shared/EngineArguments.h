#pragma once
// Command-line arguments the launcher starts the engine with.

namespace EngineArguments {

// Started again by a user who opened Orvane while it ran: the engine opens its
// panel with the keyboard on it once it is ready, so every window can be
// reached where the tray cannot be reached by keyboard.
inline constexpr const char* showPanel = "--show-panel";

} // namespace EngineArguments
