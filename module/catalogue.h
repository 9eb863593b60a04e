// The library's module catalogue: one entry per module type, as constant data.
#pragma once

#include "module_binding.h"
#include "module_properties.h"

struct ModuleTypeEntry {
    const char* name;
    const char* id;
    const char* about;
    // Makes one instance and returns its binding, or null when memory ran out.
    SEModuleBinding* (*make)(HostCallback callback, void* host_handle);
};

enum CatalogueIndex : int32_t { CATALOGUE_VELM, CATALOGUE_SIZE };

// The only kind of object makeModule creates.
constexpr int32_t MODULE_KIND_INSTANCE = 1;

extern const ModuleTypeEntry kCatalogue[CATALOGUE_SIZE];
