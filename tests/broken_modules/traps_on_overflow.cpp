#include "broken_module.h"

BROKEN_MODULE_LIBRARY(Flaw::TrapsOnOverflow, "traps_on_overflow")
