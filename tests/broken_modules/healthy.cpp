#include "broken_module.h"

BROKEN_MODULE_LIBRARY(Flaw::None, "healthy")
