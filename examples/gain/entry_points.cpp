// The library's two exports and its load entry: plumbing over the catalogue.
// Both exports hold the floating-point state guard, as every framework entry
// does: a catalogue entry's constructor is module code like any other.
#include "catalogue.h"
#include "fp_state_guard.h"

#include <type_traits>

#if defined(_WIN32)
#include <windows.h>
#endif

SE_EXPORT int32_t SE_CALL getModuleProperties(int32_t index, ModuleProperties* props) {
    FpStateGuard guard;
    props->interface_version = SE_INTERFACE_VERSION;
    if (index < 0 || index >= kCatalogueSize)
        return 0;
    const ModuleTypeEntry& entry = kCatalogue[index];
    props->name = entry.name;
    props->id = entry.id;
    props->about = entry.about;
    return 1;
}

SE_EXPORT SEModuleBinding* SE_CALL makeModule(int32_t index, int32_t kind, HostCallback callback,
                                              void* host_handle) {
    FpStateGuard guard;
    if (index < 0 || index >= kCatalogueSize || kind != MODULE_KIND_INSTANCE)
        return nullptr;
    return kCatalogue[index].make(callback, host_handle);
}

// The exports have exactly the types a host calls them through, calling
// convention included.
static_assert(std::is_same<decltype(&getModuleProperties), GetModulePropertiesFn>::value,
              "getModuleProperties must match GetModulePropertiesFn");
static_assert(std::is_same<decltype(&makeModule), MakeModuleFn>::value,
              "makeModule must match MakeModuleFn");

#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
#endif
