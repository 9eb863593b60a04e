#include "broken_module.h"

BROKEN_MODULE_LIBRARY(Flaw::SignalsParent, "signals_parent")
