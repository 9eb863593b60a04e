// What a module library's file says of itself, read from its bytes without
// loading it: the checks a host's loader relies on before it maps the file,
// and their description for `modhost info`.
//
// A DLL must export makeModule at ordinal 1 and getModuleProperties at
// ordinal 2 under those undecorated names and nothing else, name itself in
// its export table, and carry a version resource whose FileDescription is
// "SE_MODULE" (by which a host tells a module library from any other DLL). A
// shared object has no ordinals and no resources: it must export exactly the
// two functions and name itself in its SONAME, as se_add_module_library
// links it.
//
// Who calls: the validator's Binary group (in a child, like everything else
// the validator reads of a module) and modhost info. Everything returned is
// the caller's; reading never maps or runs the file.
#pragma once

#include "validator.h"

#include <string>
#include <vector>

struct LibraryIdentity {
    bool read = false; // false: the file could not be read or parsed (see error)
    std::string error; // one line, when not read
    bool dll = false;  // a PE image, whatever the system reading it
    // One result per check, type_index -1: Binary/exports, and for a DLL
    // Binary/ordinals and Binary/description; Binary/library-name for both.
    std::vector<CheckResult> checks;
    // What the file says, a line each: format, exports (with ordinals), the
    // name it gives itself, and a DLL's version resource.
    std::vector<std::string> lines;
};

// Reads the file at `path` and judges it against its own file name (the
// last part of `path`).
LibraryIdentity ReadLibraryIdentity(const std::string& path);

// True when the file at `path` starts as a PE image does ("MZ"): a Windows
// DLL, which only Windows (or Wine) can load.
bool LooksLikeWindowsImage(const std::string& path);
