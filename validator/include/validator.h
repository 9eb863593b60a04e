// The validator: checks a module binary against the host contract. Give it
// the library's path and options; it loads the library, drives every module
// type in its catalogue and returns one result per check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ValidateOptions {
    std::string library; // path of the module binary
    uint32_t seed = 1;   // makes every randomised check reproducible
    // Seconds one check group (one child process) may run before it counts as
    // hung. The whole run takes at most this times the number of child
    // processes: one for the library, plus one per group per module type.
    // Generous: the sanitizer build runs a module many times slower.
    int timeout_seconds = 60;
    // Windows: the program each group's child process runs, started with the
    // hidden command that validate::RunChildCommand answers (modhost.exe).
    // Empty: the running program itself.
    std::string child_program;
    // Non-finite output that outlasts non-finite input by a second fails
    // (see FailsWhenStrict); without it, that is a warning.
    bool strict = false;
};

// Skip: the check could not run here (the reason says why); neither a pass
// nor a failure.
enum class CheckStatus { Pass, Warn, Fail, Skip };

const char* StatusName(CheckStatus status); // "pass", "warn", "fail", "skip"

struct CheckResult {
    std::string module; // catalogue name of the module type; empty for the library as a whole
    int32_t type_index; // catalogue index, -1 for library-wide checks
    std::string check;  // "Group/check", e.g. "Processing/split-invariance"
    CheckStatus status;
    std::string reason; // what was seen, in one line
};

struct ValidateReport {
    std::string library;
    uint32_t seed = 1;
    bool strict = false; // ValidateOptions::strict
    bool loaded = false; // false: the library did not load, nothing else ran
    // A Windows DLL validated where none can be loaded (Linux): only the
    // checks of its file ran; every other check is a skip, "not run: needs
    // Windows or Wine". Such a run is never "valid".
    bool file_checks_only = false;
    std::vector<CheckResult> results;
    double seconds = 0; // wall-clock time of the whole run
    int cut_short = 0;  // check groups that crashed or hung; their later checks did not run
    // Whether module code ran in the sandbox (Linux: namespaces of its own, a
    // read-only file system but for a scratch folder, no network), and how or
    // why not, in one line.
    bool sandboxed = false;
    std::string sandbox;

    int Count(CheckStatus status) const;
    // 0 when nothing failed (warnings allowed), 1 when a check failed, 2 when
    // the library could not be loaded, 3 when only the file's checks could
    // run here (file_checks_only) and none of them failed.
    int ExitStatus() const;
    // The first result for `check` (and, when given, module type), or null.
    const CheckResult* Find(const std::string& check, int32_t type_index = -2) const;
};

// Checks whose finding is a warning by default and a failure with
// `strict`: output still non-finite one second after every input is finite
// again ("Processing/non-finite-recovery", "Fuzz/non-finite-recovery"). Some
// modules keep a NaN in their state once it got there, by design; other
// makers want to hear of it.
bool FailsWhenStrict(const std::string& check);
// With `strict`, turns the warnings of those checks into failures.
void ApplyStrict(bool strict, std::vector<CheckResult>& results);

// Runs every check on the library and on every module type in its catalogue.
// Every call into the module, loading and unloading included, runs in a child
// process with a time limit (Linux: a forked child in a process group of its
// own, inside a sandbox where the system allows one, see the report's
// `sandbox`; Windows: a new process of `child_program` in a job object of its
// own); the validator never maps the library itself. A module that crashes,
// hangs, exits, prints or writes to descriptors it inherited is reported as a
// failure (or, for what it prints, a warning) instead of taking the validator
// down or speaking for it.
ValidateReport Validate(const ValidateOptions& options);
