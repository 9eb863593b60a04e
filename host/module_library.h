// Loads a module binary the way a host does and finds its two exports.
#pragma once

#include "module_properties.h"

#include <string>

class ModuleLibrary {
public:
    ModuleLibrary() = default;
    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    // Loads with every symbol bound at once. On failure returns false and
    // leaves a one-line reason in *error.
    bool Load(const std::string& path, std::string* error);
    void Unload();
    bool IsLoaded() const { return m_handle != nullptr; }

    GetModulePropertiesFn getModuleProperties = nullptr;
    MakeModuleFn makeModule = nullptr;

private:
    void* m_handle = nullptr;
};
