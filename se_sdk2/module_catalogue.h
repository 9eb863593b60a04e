// A library's catalogue of module types, and the work of its two exports.
//
// Who calls: the host calls getModuleProperties to list the types, any number
// of times and in any order, and makeModule to make an instance of one. Each
// library defines both, with SE_MODULE_EXPORTS (module_exports.h) or by hand,
// forwarding them to CatalogueProperties and CatalogueMake below.
//
// Who owns what: the catalogue is constant data of the library (one
// ModuleTypeEntry per type, in the order the host indexes them), and so are
// its texts, valid while the library is loaded. The record getModuleProperties
// fills is the host's. The binding makeModule returns is the new instance's,
// which frees itself when the host closes it (semodule_base.h).
#pragma once

#include "fp_state_guard.h"
#include "module_binding.h"
#include "module_properties.h"

#include <cstddef>
#include <type_traits>

struct ModuleTypeEntry {
    const char* name;
    const char* id;
    const char* about;
    // Makes one instance and returns its binding, or null when memory ran out.
    SEModuleBinding* (*make)(HostCallback callback, void* host_handle);
};

// The only kind of object makeModule creates.
constexpr int32_t MODULE_KIND_INSTANCE = 1;

// The two exports every library defines. Declared here so that a definition
// of another type or calling convention does not compile: the compiler keeps
// __cdecl and __stdcall apart in function types.
SE_EXPORT int32_t SE_CALL getModuleProperties(int32_t index, ModuleProperties* props);
SE_EXPORT SEModuleBinding* SE_CALL makeModule(int32_t index, int32_t kind, HostCallback callback,
                                              void* host_handle);
static_assert(std::is_same<decltype(&getModuleProperties), GetModulePropertiesFn>::value,
              "getModuleProperties must match GetModulePropertiesFn");
static_assert(std::is_same<decltype(&makeModule), MakeModuleFn>::value,
              "makeModule must match MakeModuleFn");

// getModuleProperties: the interface version always; the entry's texts and 1
// for an index the catalogue holds, 0 for any other. Holds the floating-point
// state guard, as every framework entry does.
template <std::size_t N>
int32_t CatalogueProperties(const ModuleTypeEntry (&catalogue)[N], int32_t index,
                            ModuleProperties* props) {
    FpStateGuard guard;
    props->interface_version = SE_INTERFACE_VERSION;
    if (index < 0 || index >= static_cast<int32_t>(N))
        return 0;
    const ModuleTypeEntry& entry = catalogue[index];
    props->name = entry.name;
    props->id = entry.id;
    props->about = entry.about;
    return 1;
}

// makeModule: a new instance of the indexed type, or null for an index the
// catalogue does not hold, another kind, or no memory. Holds the guard: an
// entry's constructor is module code like any other.
template <std::size_t N>
SEModuleBinding* CatalogueMake(const ModuleTypeEntry (&catalogue)[N], int32_t index, int32_t kind,
                               HostCallback callback, void* host_handle) {
    FpStateGuard guard;
    if (index < 0 || index >= static_cast<int32_t>(N) || kind != MODULE_KIND_INSTANCE)
        return nullptr;
    return catalogue[index].make(callback, host_handle);
}
