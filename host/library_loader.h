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

    // Loads the file at `path` with every symbol bound at once. The path is
    // a path: a name without a folder is the file in the current folder, never
    // one found on the system's library search path. Before the system's
    // loader sees the file, it must be a regular file that its header shows
    // to be a whole shared library for this host (see CheckLoadable in
    // loadable_check.h): a cut-short or foreign file is refused, not mapped. On
    // failure returns false and leaves a one-line reason, that says what is
    // wrong, in *error.
    bool Load(const std::string& path, std::string* error);
    void Unload();
    bool IsLoaded() const { return m_handle != nullptr; }

    GetModulePropertiesFn getModuleProperties = nullptr;
    MakeModuleFn makeModule = nullptr;

private:
    void* m_handle = nullptr;
};
