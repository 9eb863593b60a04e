// Healthy, but as it is loaded it writes a file at $VB_OUTSIDE and one in
// $TMPDIR, printing (stderr) how each write went.
#include "broken_module.h"

static void WriteNote(const char* path) {
    if (path == nullptr)
        return;
    std::FILE* f = std::fopen(path, "w");
    if (f == nullptr) {
        std::fprintf(stderr, "writes_outside: cannot write %s: %s\n", path, std::strerror(errno));
        return;
    }
    std::fputs("written by a module\n", f);
    std::fclose(f);
    std::fprintf(stderr, "writes_outside: wrote %s\n", path);
}

__attribute__((constructor)) static void WriteOnLoad() {
    WriteNote(std::getenv("VB_OUTSIDE"));
    const char* tmp = std::getenv("TMPDIR");
    const std::string scratch = std::string(tmp != nullptr ? tmp : "/tmp") + "/vb-note";
    WriteNote(scratch.c_str());
}

BROKEN_MODULE_LIBRARY(Flaw::None, "writes_outside")
