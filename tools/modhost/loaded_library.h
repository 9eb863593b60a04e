// A module library loaded for `modhost info` and `modhost render`, with its
// catalogue read.
#pragma once

#include "module_host.h"
#include "module_library.h"

#include <cstdint>
#include <string>
#include <vector>

// The most catalogue entries read; a catalogue that answers past them does
// not end.
constexpr int32_t kCatalogueMax = 256;

struct LoadedLibrary {
    ModuleLibrary library;
    std::vector<CatalogueEntry> catalogue; // at most kCatalogueMax entries
    bool endless = false;                  // index kCatalogueMax answers too
};

// Loads the library at `path` and reads its catalogue; throws CommandError
// when it does not load or offers no module type.
void LoadLibrary(const std::string& path, LoadedLibrary* loaded);
