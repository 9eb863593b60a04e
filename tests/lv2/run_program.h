// Runs another program as the tests' subject (an LV2 tool, modhost, the
// module library's renderer): argument vector and environment handed over as
// they are, no shell in between, its stdout and stderr captured together.
#pragma once

#include <string>
#include <vector>

struct ProgramResult {
    bool started = false; // false: it could not be run at all (missing, not executable here)
    int status = -1;      // exit status; -1 when it died of a signal
    std::string output;   // stdout and stderr, interleaved as written
};

// `argv[0]` is looked up on PATH when it has no slash. `env` entries
// ("NAME=value") are added to (or replace in) this process's environment.
ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env = {});
