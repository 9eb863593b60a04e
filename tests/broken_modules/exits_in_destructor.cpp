// Crashes in process (as crashes_in_process), and as it is unloaded, ends the
// whole process with status 0: a host that unloads it in its own process
// would end "successfully", whatever it had found.
#include "broken_module.h"

#include <cstdlib>

__attribute__((destructor)) static void EndEverything() {
    std::exit(0);
}

BROKEN_MODULE_LIBRARY(Flaw::CrashesInProcess, "exits_in_destructor")
