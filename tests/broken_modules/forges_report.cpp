#include "broken_module.h"

BROKEN_MODULE_LIBRARY(Flaw::ForgesReport, "forges_report")
