// `modhost validate`: checks a module binary against the host contract.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct ValidateOptions {
    std::string library; // path of the module binary
    bool json = false;   // JSON report instead of one line per check
    uint32_t seed = 1;   // makes every randomised check reproducible
};

// Runs every check on every module type in the library's catalogue and writes
// the report to `out`. Returns the exit status: 0 when nothing failed (warnings
// allowed), 1 when any check failed, 2 when the library could not be loaded.
int RunValidate(const ValidateOptions& options, std::FILE* out);
