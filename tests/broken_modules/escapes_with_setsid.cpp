#include "broken_module.h"

BROKEN_MODULE_LIBRARY(Flaw::EscapesWithSetsid, "escapes_with_setsid")
