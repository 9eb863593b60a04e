#include "broken_module.h"

BROKEN_MODULE_LIBRARY(Flaw::LocksInProcess, "locks_in_process")
