#include "broken_module.h"

BROKEN_MODULE_LIBRARY(Flaw::RoundingDependent, "depends_on_rounding")
