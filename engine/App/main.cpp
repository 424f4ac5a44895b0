// OrvaneEngine: the tray engine. Starts inside the event loop so a quit
// requested during start-up is never lost; SIGTERM and SIGINT shut down in order.

#include "App/EngineRuntime.h"
#include "App/WorkerWaitPolicy.h"

int main(int argc, char* argv[])
{
    // Before anything else: this may start the program again in this process.
    WorkerWaitPolicy::ensureSleepingWorkers(argv);
    return runEngine(argc, argv);
}
