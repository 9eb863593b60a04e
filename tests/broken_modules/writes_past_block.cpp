#include "broken_module.h"

BROKEN_MODULE_LIBRARY(Flaw::WritesPastBlock, "writes_past_block")
