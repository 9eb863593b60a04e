// A library's two exports and its Windows load entry, written once.
//
// Who calls: a module library writes SE_MODULE_EXPORTS(catalogue); once, in
// one of its source files, at namespace scope outside any namespace, after
// its catalogue (module_catalogue.h) is declared. The macro defines
// getModuleProperties and makeModule, which the host calls (any number of
// times, in any order), and on Windows DllMain, which the loader calls and
// which only answers TRUE. Each export forwards to CatalogueProperties or
// CatalogueMake, so each holds the floating-point state guard.
//
// Who owns what: the catalogue stays the library's constant data, as with
// exports written by hand; the macro only names it. It is the same pair of
// definitions a library may still write itself: a library that does so
// simply does not use this header. On Windows this header includes
// <windows.h>, which the DllMain definition needs.
#pragma once

#include "module_catalogue.h"

#if defined(_WIN32)
#include <windows.h>
#define SE_MODULE_DLL_MAIN                                                                         \
    extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {                                     \
        return TRUE;                                                                               \
    }
#else
#define SE_MODULE_DLL_MAIN
#endif

// `catalogue` names an array of ModuleTypeEntry (its size is taken from its
// type). Written with a semicolon after it, like a declaration.
#define SE_MODULE_EXPORTS(catalogue)                                                               \
    SE_EXPORT int32_t SE_CALL getModuleProperties(int32_t index, ModuleProperties* props) {        \
        return CatalogueProperties(catalogue, index, props);                                       \
    }                                                                                              \
    SE_EXPORT SEModuleBinding* SE_CALL makeModule(int32_t index, int32_t kind,                     \
                                                  HostCallback callback, void* host_handle) {      \
        return CatalogueMake(catalogue, index, kind, callback, host_handle);                       \
    }                                                                                              \
    SE_MODULE_DLL_MAIN                                                                             \
    static_assert(true, "SE_MODULE_EXPORTS(catalogue); ends with a semicolon")
