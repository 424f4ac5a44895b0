// The engine's half of the policy, in a file of its own so the starter, which
// needs only askIfUnset, links none of it.

#include "WorkerWaitPolicy/WorkerWaitPolicy.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace WorkerWaitPolicy {

namespace {
std::string g_failure;
}

void ensureSleepingWorkers(char* argv[])
{
    // Set before the restart; the restarted engine finds it and goes on, so it never restarts twice.
    switch (askIfUnset()) {
    case Asked::alreadyChosen:
        return;
    case Asked::failed:
        g_failure = std::string("could not set ") + kVariable + ": " + std::strerror(errno);
        return;
    case Asked::nowSet:
        break;
    }
    // The running program's own file, even when an update has replaced it on disk since.
    ::execv("/proc/self/exe", argv);
    g_failure = std::string("could not restart with ") + kVariable + "=" + kSleeping + ": " + std::strerror(errno);
}

const std::string& failure() { return g_failure; }

} // namespace WorkerWaitPolicy
