#include "library_loader.h"

#include "loadable_check.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

bool HasFolder(const std::string& path) {
#if defined(_WIN32)
    return path.find_first_of("/\\:") != std::string::npos;
#else
    return path.find('/') != std::string::npos;
#endif
}

// The name the system's loader is given: the same file as `path`, spelled so
// that the loader cannot take it for a name to search for.
std::string LoaderPath(const std::string& path) {
#if defined(_WIN32)
    // A relative path would still be searched for; a full one is taken as it is.
    char full[MAX_PATH];
    const DWORD n = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
    return n > 0 && n < MAX_PATH ? std::string(full, n) : path;
#else
    return HasFolder(path) ? path : "./" + path;
#endif
}

// What kind of file a path names, for a refusal; "" for a regular file.
std::string NotAFile(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT && !HasFolder(path))
            return "there is no such file in the current folder (a name without a folder is "
                   "looked for there only; give the library's path)";
        return std::string("it cannot be opened (") + std::strerror(errno) + ")";
    }
    if ((st.st_mode & S_IFMT) == S_IFDIR)
        return "it is a folder; give the path of a module library file";
    if ((st.st_mode & S_IFMT) != S_IFREG)
        return "it is not a regular file (a device, FIFO or socket); give the path of a module "
               "library file";
    return "";
}

// The checks made before the system's loader sees the file; "" when it may.
std::string Preflight(const std::string& path) {
    std::string kind = NotAFile(path);
    if (!kind.empty())
        return kind;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::string("it cannot be read (") + std::strerror(errno) + ")";
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    std::string problem;
    CheckLoadable(bytes.data(), bytes.size(), &problem);
    return problem;
}

} // namespace

ModuleLibrary::~ModuleLibrary() {
    Unload();
}

bool ModuleLibrary::Load(const std::string& path, std::string* error) {
    Unload();
    if (path.empty()) {
        *error = "no library given: the library path is empty; give the path of a module library";
        return false;
    }
    const std::string problem = Preflight(path);
    if (!problem.empty()) {
        *error = "cannot load " + path + ": " + problem;
        return false;
    }
    const std::string loader_path = LoaderPath(path);
#if defined(_WIN32)
    HMODULE handle = LoadLibraryExA(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (handle == nullptr) {
        *error = "cannot load " + path + " (Windows error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    auto find = [&](const char* name) {
        return reinterpret_cast<void*>(GetProcAddress(handle, name));
    };
#else
    void* handle = dlopen(loader_path.c_str(), RTLD_NOW | RTLD_LOCAL);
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
