#include "broken_module.h"

BROKEN_MODULE_LIBRARY(Flaw::HostCallInMake, "host_call_in_make")
