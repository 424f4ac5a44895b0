#pragma once
// The on-device engine's thread runtime (libgomp) is in the engine from its
// start (Qt's core library pulls it in) and reads its wait policy from the
// environment once, as it loads. Left alone, its idle workers spin, and beside
// the user's other work the spinning takes the CPU from the very threads they
// wait for. So the engine's program must start with sleeping workers asked
// for; a policy the user set is kept. Made before the engine's program starts:
// by the small program users start (Starter/main.cpp, askIfUnset), and by the
// engine itself when its program is started directly (ensureSleepingWorkers:
// it asks, then starts itself again in the same process, where the thread
// runtime sees the policy from the start; through the starter it costs nothing).
// askIfUnset makes plain C library calls only: the starter links nothing else.

#include <string>

namespace WorkerWaitPolicy {

inline constexpr const char* kVariable = "OMP_WAIT_POLICY";
inline constexpr const char* kSleeping = "passive";

enum class Asked {
    alreadyChosen, // the environment holds a policy (the user's, or ours from the starter)
    nowSet,        // it held none; it holds ours now
    failed,        // it held none and could not be set (errno says why)
};

// Sets the variable to kSleeping in this process's environment when unset.
Asked askIfUnset();

// The engine's program: the very first thing main() does, while the process
// has one thread. Returns only when no restart is needed or the restart failed.
void ensureSleepingWorkers(char* argv[]);
// Why a restart failed, for the log once it is up; empty when none did.
const std::string& failure();

} // namespace WorkerWaitPolicy
