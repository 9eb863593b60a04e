// The sandbox that module code runs in on Linux: namespaces of its own,
// made by the kernel for one check group's run (see docs/architecture.md).
//
// Who calls: the child runner (child_runner_posix.cpp), in the child it has
// just forked and put in a process group of its own, before any module code
// is loaded. Three processes then stand between the validator and the
// module, and only the last runs module code:
//
//   warden   the forked child, still in the validator's namespaces: it makes
//            the namespaces, waits for the init below and ends as it did;
//            on SIGTERM (the runner's deadline) it kills the init, which
//            takes every process of the run with it.
//   init     process 1 of a new PID namespace: it mounts that namespace's
//            /proc, drops every capability, starts the worker, reaps what
//            the module orphans, and reports strays when the worker ends.
//   worker   runs the check group. Its root is one of the run's own
//            (sandbox_root.h): the system's libraries, the module library's
//            folders, a /dev of null, zero, full, random and urandom, and the
//            scratch folder (a tmpfs, its TMPDIR), all read-only but the
//            scratch folder; its working directory is that root. It has no
//            network but an unconfigured loopback, no process outside the
//            run, no capabilities, and the system calls of sandbox_filter.h
//            fail.
//
// The runner learns the outcome on `control` (each a line): "sandbox PID"
// (the warden has the init running as PID; the runner ends a run by sending
// SIGTERM to the warden) or "none REASON" (no sandbox: the caller runs the
// group itself, as an unsandboxed child); "has TEXT" for each protection in
// force, "lacks TEXT (WHY)" for one that is not, and "note TEXT" for another
// part of the sandbox that could not be made. Nothing that runs module code
// holds `control`: the pipe's end means the worker is about to start.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace validate {

struct SandboxSetup {
    std::string scratch; // an empty folder the runner made and removes
    int control = -1;    // write end of the control pipe
    // Folders the module's loading needs besides the system's (its own and
    // those of its run path), absolute: shown read-only at their paths.
    std::vector<std::string> shown;
    // Called in the init when the worker has ended and processes of the
    // module still run (they are killed with the init).
    std::function<void()> strays;
    int cpu_seconds = 0; // the run's CPU time bound; 0: none
};

// True in the worker, inside the sandbox, with `control` closed. False when
// no sandbox could be made ("none" sent, `control` closed), in the process
// that called it. The warden and the init never return.
bool EnterSandbox(const SandboxSetup& setup);

} // namespace validate
