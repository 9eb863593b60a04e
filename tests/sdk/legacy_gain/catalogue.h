// The library's catalogue: one entry per module type, as constant data
// (gain_module.cpp) that the two exports read.
#pragma once

#include "module_catalogue.h"

enum CatalogueIndex : int32_t { CATALOGUE_GAIN, CATALOGUE_SIZE };

extern const ModuleTypeEntry kCatalogue[CATALOGUE_SIZE];
