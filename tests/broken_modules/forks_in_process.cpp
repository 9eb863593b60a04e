#include "broken_module.h"

__attribute__((constructor)) static void Named() {
    NameProcess("vb-forks");
}

BROKEN_MODULE_LIBRARY(Flaw::ForksInProcess, "forks_in_process")
