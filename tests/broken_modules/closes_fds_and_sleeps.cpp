#include "broken_module.h"

__attribute__((constructor)) static void Named() {
    NameProcess("vb-closes-fds");
}

BROKEN_MODULE_LIBRARY(Flaw::ClosesFdsAndSleeps, "closes_fds_and_sleeps")
