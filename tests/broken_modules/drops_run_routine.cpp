#include "broken_module.h"

BROKEN_MODULE_LIBRARY(Flaw::DropsRunRoutine, "drops_run_routine")
