// A module library loaded for `modhost info` and `modhost render`, with its
// catalogue read.
#pragma once

#include "host_limits.h"
#include "module_host.h"
#include "library_loader.h"

#include <cstdint>
#include <string>
#include <vector>

struct LoadedLibrary {
    ModuleLibrary library;
    std::vector<CatalogueEntry> catalogue; // at most kMaxCatalogueEntries entries
    bool endless = false;                  // index kMaxCatalogueEntries answers too
};

// Loads the library at `path` and reads its catalogue; throws CommandError
// when it does not load or offers no module type.
void LoadModuleLibrary(const std::string& path, LoadedLibrary* loaded);
