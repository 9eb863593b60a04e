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
//   worker   runs the check group. It sees the file system read-only but for
//            the scratch folder (a tmpfs, its TMPDIR; the working directory stays
//            the validator's, read-only, so that relative paths still hold),
//            a /dev of null, zero, full, random and urandom, no network but
//            an unconfigured loopback, and no process outside the run.
//
// The runner learns the outcome on `control` (each a line): "sandbox PID"
// (the warden has the init running as PID; the runner ends a run by sending
// SIGTERM to the warden) or "none REASON" (no sandbox: the caller runs the
// group itself, as an unsandboxed child), and "note TEXT" for a part of the
// sandbox that could not be made. Nothing that runs module code holds
// `control`: the pipe's end means the worker is about to start.
#pragma once

#include <functional>
#include <string>

namespace validate {

struct SandboxSetup {
    std::string scratch; // an empty folder the runner made and removes
    int control = -1;    // write end of the control pipe
    // Called in the init when the worker has ended and processes of the
    // module still run (they are killed with the init).
    std::function<void()> strays;
};

// True in the worker, inside the sandbox, with `control` closed. False when
// no sandbox could be made ("none" sent, `control` closed), in the process
// that called it. The warden and the init never return.
bool EnterSandbox(const SandboxSetup& setup);

} // namespace validate
