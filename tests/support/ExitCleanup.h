#pragma once
// Work for the end of a test program. The shared main leaves with _exit, so
// no static's destructor runs: a static that leaves something on disk (a
// folder shared by a program's tests) registers its removal here.

#include <functional>

namespace ExitCleanup {
void add(std::function<void()> cleanup);
// Runs what was added, newest first; the shared main calls it once.
void runAll();
} // namespace ExitCleanup
