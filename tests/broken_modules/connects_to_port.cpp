#include "broken_module.h"

BROKEN_MODULE_LIBRARY(Flaw::ConnectsToPort, "connects_to_port")
