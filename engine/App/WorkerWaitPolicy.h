#pragma once
// The on-device engine's thread runtime (libgomp) is in the process from its
// start (Qt's core library pulls it in) and reads its wait policy from the
// environment once, as it loads. Left alone, its idle workers spin, and beside
// the user's other work the spinning takes the CPU from the very threads they
// wait for. So the engine asks for sleeping workers before anything else:
// when no policy is set, it sets one and starts itself again, in the same
// process, where the runtime sees it from the start. This covers every way
// the engine is started (autostart entry, launcher, menu, a terminal). A
// policy the user set is kept.

#include <string>

class WorkerWaitPolicy {
public:
    static constexpr const char* kVariable = "OMP_WAIT_POLICY";
    static constexpr const char* kSleeping = "passive";

    // The very first thing main() does, while the process has one thread.
    // Returns only when no restart is needed or the restart failed.
    static void ensureSleepingWorkers(char* argv[]);
    // Why a restart failed, for the log once it is up; empty when none did.
    static const std::string& failure();
};
