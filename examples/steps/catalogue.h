// The library's catalogue: one entry per module type, as constant data that
// the two exports read.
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

// The only kind of object makeModule creates.
constexpr int32_t MODULE_KIND_INSTANCE = 1;

extern const ModuleTypeEntry kCatalogue[];
extern const int32_t kCatalogueSize;
