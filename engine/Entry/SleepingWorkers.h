#pragma once
// The on-device engine's thread runtime (libgomp) is in the engine from its
// start (Qt's core library pulls it in) and reads its wait policy from the
// environment once, as it loads. Left alone, its idle workers spin, and beside
// the user's other work the spinning takes the CPU from the very threads they
// wait for. So the engine's program must start with sleeping workers asked
// for; a policy the user set is kept. Made before the engine's program starts:
// by the small program users start (Entry/main.cpp), and by the engine itself
// when its program is started directly (App/WorkerWaitPolicy).
// Plain C library calls only: the entry program links nothing else.

namespace SleepingWorkers {

inline constexpr const char* kVariable = "OMP_WAIT_POLICY";
inline constexpr const char* kSleeping = "passive";

enum class Asked {
    alreadyChosen, // the environment holds a policy (the user's, or ours from the entry)
    nowSet,        // it held none; it holds ours now
    failed,        // it held none and could not be set (errno says why)
};

// Sets the variable to kSleeping in this process's environment when unset.
Asked askIfUnset();

} // namespace SleepingWorkers
