#include "broken_module.h"

BROKEN_MODULE_LIBRARY(Flaw::SplitDependent, "split_dependent")
