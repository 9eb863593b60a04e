// The library's two exports and its load entry. Plumbing only: the catalogue
// and the module live elsewhere, the exports' work is the framework's
// (module_catalogue.h).
#include "catalogue.h"

#if defined(_WIN32)
#include <windows.h>
#endif

SE_EXPORT int32_t SE_CALL getModuleProperties(int32_t index, ModuleProperties* props) {
    return CatalogueProperties(kCatalogue, index, props);
}

SE_EXPORT SEModuleBinding* SE_CALL makeModule(int32_t index, int32_t kind, HostCallback callback,
                                              void* host_handle) {
    return CatalogueMake(kCatalogue, index, kind, callback, host_handle);
}

#if defined(_WIN32)
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
#endif
