#include "broken_module.h"

BROKEN_MODULE_LIBRARY(Flaw::NanOutput, "nan_output")
