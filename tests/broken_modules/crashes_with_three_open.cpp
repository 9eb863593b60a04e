#include "broken_module.h"

BROKEN_MODULE_LIBRARY(Flaw::CrashesWithThreeOpen, "crashes_with_three_open")
