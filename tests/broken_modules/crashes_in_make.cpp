#include "broken_module.h"

BROKEN_MODULE_LIBRARY(Flaw::CrashesInMake, "crashes_in_make")
