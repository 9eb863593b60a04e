#include "broken_module.h"

BROKEN_MODULE_LIBRARY(Flaw::LeavesProcess, "leaves_process")
