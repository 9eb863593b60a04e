#include "broken_module.h"

BROKEN_MODULE_LIBRARY(Flaw::LeaksOnOpen, "leaks_on_open")
