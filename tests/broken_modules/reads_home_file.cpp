// Healthy, but as it is loaded it reads $HOME/vb-secret.txt and prints
// (stderr) what it read, as a module would pass a user's secrets on through
// the report.
#include "broken_module.h"

#include <string>

__attribute__((constructor)) static void ReadOnLoad() {
    const char* home = std::getenv("HOME");
    if (home == nullptr)
        return;
    const std::string path = std::string(home) + "/vb-secret.txt";
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) {
        std::fprintf(stderr, "reads_home_file: nothing read (%s: %s)\n", path.c_str(),
                     std::strerror(errno));
        return;
    }
    char text[256] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    std::fprintf(stderr, "reads_home_file: read %s\n", std::string(text, n).c_str());
}

BROKEN_MODULE_LIBRARY(Flaw::None, "reads_home_file")
