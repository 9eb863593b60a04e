#include "broken_module.h"

BROKEN_MODULE_LIBRARY(Flaw::HangsInProcess, "hangs_in_process")
