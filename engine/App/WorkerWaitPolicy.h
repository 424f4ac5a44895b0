#pragma once
// Sleeping workers for the on-device engine (see Entry/SleepingWorkers.h) when
// the engine's program is started directly rather than through OrvaneEngine,
// the program users start: with no policy in its environment, the engine asks
// for one and starts itself again, in the same process, where the thread
// runtime sees it from the start. Started through OrvaneEngine, the policy is
// already there and this costs nothing. A policy the user set is kept.

#include <string>

class WorkerWaitPolicy {
public:
    // The very first thing main() does, while the process has one thread.
    // Returns only when no restart is needed or the restart failed.
    static void ensureSleepingWorkers(char* argv[]);
    // Why a restart failed, for the log once it is up; empty when none did.
    static const std::string& failure();
};
