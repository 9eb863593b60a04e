#include "broken_module.h"

BROKEN_MODULE_LIBRARY(Flaw::CrashesInProcess, "crashes_in_process")
