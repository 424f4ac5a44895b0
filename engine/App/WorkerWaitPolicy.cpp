#include "App/WorkerWaitPolicy.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {
std::string g_failure;
}

void WorkerWaitPolicy::ensureSleepingWorkers(char* argv[])
{
    if (std::getenv(kVariable))
        return;
    // Set before the restart; the restarted engine finds it and goes on, so it never restarts twice.
    if (::setenv(kVariable, kSleeping, 0) != 0 || !std::getenv(kVariable)) {
        g_failure = std::string("could not set ") + kVariable + ": " + std::strerror(errno);
        return;
    }
    // The running program's own file, even when an update has replaced it on disk since.
    ::execv("/proc/self/exe", argv);
    g_failure = std::string("could not restart with ") + kVariable + "=" + kSleeping + ": " + std::strerror(errno);
}

const std::string& WorkerWaitPolicy::failure() { return g_failure; }
