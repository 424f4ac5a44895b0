// The engine's program: OrvaneEngine (Starter/main.cpp), the program users
// start, hands its process over to this one. Starts inside the event loop so a
// quit requested during start-up is never lost; SIGTERM and SIGINT shut down
// in order.

#include "App/EngineRuntime.h"
#include "WorkerWaitPolicy/WorkerWaitPolicy.h"

#include <cstring>
#include <sys/prctl.h>

int main(int argc, char* argv[])
{
    // Before anything else: this may start the program again in this process.
    WorkerWaitPolicy::ensureSleepingWorkers(argv);
    // Named as it was started (OrvaneEngine), not after this program's file:
    // what process lists show, and what every thread started from here inherits.
    if (argc > 0 && argv[0]) {
        const char* slash = std::strrchr(argv[0], '/');
        ::prctl(PR_SET_NAME, slash ? slash + 1 : argv[0], 0, 0, 0);
    }
    return runEngine(argc, argv);
}
