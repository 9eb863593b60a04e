// The library's catalogue: one entry per module type, as constant data
// (catalogue.cpp) that the two exports read.
#pragma once

#include "module_catalogue.h"

enum CatalogueIndex : int32_t { CATALOGUE_DIVIDER, CATALOGUE_HOLD, CATALOGUE_SIZE };

extern const ModuleTypeEntry kCatalogue[CATALOGUE_SIZE];
