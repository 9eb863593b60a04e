// The catalogue record that getModuleProperties fills.
//
// Who calls: the host, through the export, any number of times, in any order
// with makeModule. Ownership: the record is the host's; the library only
// writes name/id/about (for an index its catalogue holds) and interface_version (every call), and
// never reads it. The texts are constants of the library, valid while it is
// loaded.
#pragma once

#include "host_callback.h"
#include "se_platform.h"

constexpr int32_t SE_INTERFACE_VERSION = 2230;

struct ModuleProperties {
    const char* name;
    const char* id;
    const char* about;
    uint32_t host_words[2]; // the host's own; never read or written here
    int32_t interface_version;
};

static_assert(sizeof(ModuleProperties) == 24, "ModuleProperties is 24 bytes");
static_assert(offsetof(ModuleProperties, name) == 0, "");
static_assert(offsetof(ModuleProperties, id) == 4, "");
static_assert(offsetof(ModuleProperties, about) == 8, "");
static_assert(offsetof(ModuleProperties, host_words) == 12, "");
static_assert(offsetof(ModuleProperties, interface_version) == 20, "");

// The two exports, as the host sees them (names: "getModuleProperties",
// "makeModule").
typedef int32_t(SE_CALL* GetModulePropertiesFn)(int32_t index, ModuleProperties* props);
typedef SEModuleBinding*(SE_CALL* MakeModuleFn)(int32_t index, int32_t kind, HostCallback callback,
                                                void* host_handle);
