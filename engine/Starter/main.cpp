// OrvaneEngine as users start it (autostart entry, launcher, menu, a
// terminal): asks for sleeping workers (WorkerWaitPolicy/WorkerWaitPolicy.h) and hands the
// same process, with the same arguments, to the engine's program installed
// beside it. The engine's program reads the policy as it loads, so it never
// has to start itself a second time. No Qt here: this runs on every start.

#include "WorkerWaitPolicy/WorkerWaitPolicy.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int, char* argv[])
{
    // A failure here is not fatal: the engine's program finds the variable
    // unset, asks again itself and logs why it could not.
    WorkerWaitPolicy::askIfUnset();

    // Beside this program's own file, wherever it was started from.
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    const size_t nameLength = std::strlen(ORVANE_ENGINE_PROGRAM);
    if (length <= 0 || static_cast<size_t>(length) + 1 + nameLength >= sizeof path) {
        std::fprintf(stderr, "OrvaneEngine: cannot find its own folder: %s\n", std::strerror(errno));
        return 127;
    }
    path[length] = '\0';
    char* slash = std::strrchr(path, '/');
    if (!slash) {
        std::fprintf(stderr, "OrvaneEngine: cannot find its own folder\n");
        return 127;
    }
    std::memcpy(slash + 1, ORVANE_ENGINE_PROGRAM, nameLength + 1);
    ::execv(path, argv);
    std::fprintf(stderr, "OrvaneEngine: cannot start %s: %s\n", path, std::strerror(errno));
    return 127;
}
