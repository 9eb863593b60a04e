// Starting another program and waiting for it with a deadline (POSIX builds):
// its argument vector handed over as it is, with no shell in between and no
// search on PATH. modhost's plot runs gnuplot through it.
//
// The validator's own children are not started here: on Linux they are
// forks that carry the group to run in their memory (child_runner_posix.cpp),
// and on Windows new processes of the validating program, created suspended
// inside a job object with a chosen set of inherited handles
// (child_runner_win32.cpp).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace programs {

struct ProgramStart {
    std::vector<std::string> argv; // argv[0]: the program's path
    std::string folder;            // the folder it runs in; empty: this process's
    // The file its stdout and stderr go to, made afresh (mode 0600), named
    // from `folder`; empty: /dev/null. Its stdin reads /dev/null.
    std::string output;
};

// Starts the program; its process id, or -1 with `*error` an errno value.
// The caller that must know of the child before a signal can fall (an
// interrupt handler that kills it) blocks those signals around this call.
pid_t StartProgram(const ProgramStart& start, int* error);

// How a program ended.
struct ProgramEnd {
    bool timed_out = false; // killed (SIGKILL) at its deadline
    int exit_status = -1;   // its exit status when it exited, else -1
    int signal = 0;         // the signal that ended it, else 0
    bool Succeeded() const { return !timed_out && signal == 0 && exit_status == 0; }
};

// Waits for `pid` to end; with `timeout_seconds` > 0 it is killed at that
// deadline. Either way it is reaped before this returns.
ProgramEnd WaitForProgram(pid_t pid, double timeout_seconds);

} // namespace programs
