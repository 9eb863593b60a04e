#include "broken_module.h"

BROKEN_MODULE_LIBRARY(Flaw::LeaksOnIdleClose, "leaks_on_idle_close")
