// Healthy, but it needs a library of a folder beside its own, found through
// its run path ($ORIGIN/../runpath-helper): the sandbox's root must show that
// folder for it to load. It prints (stderr) what the library returned.
#include "broken_module.h"

extern "C" int VbRunpathHelperValue();

__attribute__((constructor)) static void CallOnLoad() {
    std::fprintf(stderr, "needs_runpath_helper: the helper returned %d\n", VbRunpathHelperValue());
}

BROKEN_MODULE_LIBRARY(Flaw::None, "needs_runpath_helper")
