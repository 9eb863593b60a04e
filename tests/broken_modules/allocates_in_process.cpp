#include "broken_module.h"

BROKEN_MODULE_LIBRARY(Flaw::AllocatesInProcess, "allocates_in_process")
