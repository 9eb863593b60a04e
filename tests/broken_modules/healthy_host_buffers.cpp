#include "broken_module.h"

BROKEN_MODULE_LIBRARY(Flaw::NoneHostBuffers, "healthy_host_buffers")
