// The library's module catalogue: one entry per module type, as constant data.
#pragma once

#include "module_catalogue.h"

enum CatalogueIndex : int32_t { CATALOGUE_VELM, CATALOGUE_SIZE };

extern const ModuleTypeEntry kCatalogue[CATALOGUE_SIZE];
