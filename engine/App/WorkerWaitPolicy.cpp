#include "App/WorkerWaitPolicy.h"

#include "Entry/SleepingWorkers.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {
std::string g_failure;
}

void WorkerWaitPolicy::ensureSleepingWorkers(char* argv[])
{
    // Set before the restart; the restarted engine finds it and goes on, so it never restarts twice.
    switch (SleepingWorkers::askIfUnset()) {
    case SleepingWorkers::Asked::alreadyChosen:
        return;
    case SleepingWorkers::Asked::failed:
        g_failure = std::string("could not set ") + SleepingWorkers::kVariable + ": " + std::strerror(errno);
        return;
    case SleepingWorkers::Asked::nowSet:
        break;
    }
    // The running program's own file, even when an update has replaced it on disk since.
    ::execv("/proc/self/exe", argv);
    g_failure = std::string("could not restart with ") + SleepingWorkers::kVariable + "=" + SleepingWorkers::kSleeping
        + ": " + std::strerror(errno);
}

const std::string& WorkerWaitPolicy::failure() { return g_failure; }
