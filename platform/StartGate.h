#pragma once
// Background work that can wait until the program has started waits here: a
// thread that maps libraries or sends requests while the main thread starts
// takes the CPU, and the memory map's lock, from it. Open unless the program
// closed it at its start; a wait never lasts longer than kLongestWait, so a
// start that never ends holds nothing back for good.

#include <chrono>

namespace StartGate {

inline constexpr std::chrono::milliseconds kLongestWait{3000};

// At the program's start, before any background work begins.
void close();
// Once the program has started: every wait ends.
void open();
// Returns once the gate is open, or after `longest`. Never on the main thread.
void wait(std::chrono::milliseconds longest = kLongestWait);

} // namespace StartGate
