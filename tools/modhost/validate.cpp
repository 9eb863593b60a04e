#include "validate.h"

// Placeholder until the validator lands: refuses rather than passing.
int RunValidate(const ValidateOptions& options, std::FILE* out) {
    std::fprintf(out, "validate %s: no checks available in this build\n", options.library.c_str());
    return 1;
}
