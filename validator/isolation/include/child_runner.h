// The child runner: runs one check group of the validator in a child process
// of its own, with a time bound, and collects its keyed report
// (child_report.h). Used by the validator's driver (validate.cpp) for every
// group, loading and unloading included, so that the process running the
// validator never maps the library.
//
// Linux (child_runner_posix.cpp): a forked child in a process group of its
// own, inside the sandbox (sandbox.h) where the system allows one; its stdout
// and stderr go to a capture file. Windows (child_runner_win32.cpp): a new
// process of the validating program (ValidateOptions::child_program, or the
// running program) started with the hidden command of RunChildCommand, in a
// job object that ends every process of the run; the pipe is inherited.
//
// Whatever the module does, the child's run ends by its deadline, every
// process it started is ended with it, and the report gets one failure for
// the check that was running when the child crashed, hung or ended early.
#pragma once

#include "child_report.h"
#include "validator.h"

#include <cstdint>
#include <string>

namespace validate {

// One child's work: group `group` ("Binary", or a row of the group table) on
// catalogue entry `type` (-1 for Binary) named `module`.
struct GroupJob {
    std::string group;
    int32_t type = -1;
    std::string module;
    // The fuzzer's groups: a scenario in its text form (fuzz_scenario.h),
    // which reaches a Windows child as one more argument of its command.
    std::string input;
};

// The child's side, in validate.cpp: runs `job` on `options.library`,
// reporting to `reporter`.
void RunGroupJob(const ValidateOptions& options, const GroupJob& job, Reporter& reporter);

// The parent's side: runs `job` in a child and adds what it found (and how it
// ended) to `report`; catalogue names go to `collected`.
void RunIsolated(const ValidateOptions& options, const GroupJob& job, ValidateReport& report,
                 Collected& collected);

// Windows: the hidden command a child is started with. When `argv` is one,
// runs that child's job and returns its exit status; returns -1 otherwise.
// modhost calls it first thing in main.
int RunChildCommand(int argc, char** argv);

} // namespace validate
