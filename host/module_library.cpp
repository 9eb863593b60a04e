#include "module_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

ModuleLibrary::~ModuleLibrary() {
    Unload();
}

bool ModuleLibrary::Load(const std::string& path, std::string* error) {
    Unload();
#if defined(_WIN32)
    HMODULE handle = LoadLibraryA(path.c_str());
    if (handle == nullptr) {
        *error = "cannot load " + path + " (Windows error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    auto find = [&](const char* name) {
        return reinterpret_cast<void*>(GetProcAddress(handle, name));
    };
#else
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        *error = std::string("cannot load ") + path + ": " + (reason ? reason : "unknown error");
        return false;
    }
    auto find = [&](const char* name) { return dlsym(handle, name); };
#endif
    void* properties = find("getModuleProperties");
    void* make = find("makeModule");
    m_handle = reinterpret_cast<void*>(handle);
    if (properties == nullptr || make == nullptr) {
        *error = path + " is not a module library: it lacks " +
                 (properties == nullptr ? "getModuleProperties" : "makeModule");
        Unload();
        return false;
    }
    getModuleProperties = reinterpret_cast<GetModulePropertiesFn>(properties);
    makeModule = reinterpret_cast<MakeModuleFn>(make);
    return true;
}

void ModuleLibrary::Unload() {
    if (m_handle == nullptr)
        return;
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(m_handle));
#else
    dlclose(m_handle);
#endif
    m_handle = nullptr;
    getModuleProperties = nullptr;
    makeModule = nullptr;
}
