#include "broken_module.h"

BROKEN_MODULE_LIBRARY(Flaw::WritesPastAfterFull, "writes_past_after_full")
