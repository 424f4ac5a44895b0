#pragma once
// The engine's process entry: application object, signal handling, start-up
// from inside the event loop and orderly shut-down.

int runEngine(int argc, char* argv[]);

// The end of the engine's run once its event loop has returned: background
// work gets a grace period, every file write still pending reaches the disk,
// then the process ends with `code` without running library teardown.
[[noreturn]] void exitEngine(int code);
