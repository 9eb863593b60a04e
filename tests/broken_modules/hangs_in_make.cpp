#include "broken_module.h"

__attribute__((constructor)) static void Named() {
    NameProcess("vb-hangs-make");
}

BROKEN_MODULE_LIBRARY(Flaw::HangsInMake, "hangs_in_make")
