#include "broken_module.h"

BROKEN_MODULE_LIBRARY(Flaw::KeepsNan, "keeps_nan")
