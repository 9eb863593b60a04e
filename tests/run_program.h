// Runs another program as the tests' subject (an LV2 tool, an LV2 host,
// modhost, the module library's renderer): argument vector and environment
// handed over as they are, no shell in between, its stdout and stderr
// captured (together, or apart when the test tells them apart). Every
// program runs in a process group of its own, so that it and whatever it
// starts end together. The one runner of the tests (POSIX builds): the LV2
// tests' and modhost's command-line tests'.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct ProgramResult {
    bool started = false;   // false: it could not be run at all (missing, not executable here)
    int status = -1;        // exit status; -1 when it died of a signal
    bool timed_out = false; // killed (with its process group) at the deadline
    std::string output;     // stdout, and stderr interleaved as written unless kept apart
    std::string errors;     // stderr, when kept apart (Stderr::kApart)
};

// Where the program's stderr goes: into `output` with its stdout, or apart
// into `errors`.
enum class Stderr { kWithOutput, kApart };

// `argv[0]` is looked up on PATH when it has no slash. `env` entries
// ("NAME=value") are added to (or replace in) this process's environment.
// With `timeout_seconds` > 0 the program's group is killed at that deadline;
// whatever of the group is left when the program ends is killed too.
ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env = {}, double timeout_seconds = 0,
                         Stderr stderr_to = Stderr::kWithOutput);

// A program that runs beside the test (a server, a host) until Stop: its
// output goes to a file. The destructor stops it.
class BackgroundProgram {
public:
    BackgroundProgram() = default;
    ~BackgroundProgram() { Stop(); }
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    // Starts it in a process group of its own, its output to `log` (made
    // afresh, mode 0600), its stdin a pipe that stays open until Stop; false
    // with a reason.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& log, std::string* error);
    // Whether it is still running (reaps it when it has ended).
    bool Running();
    // Ends its whole process group: SIGTERM, then SIGKILL after
    // `grace_seconds`; waits for the program. Returns how it ended: its exit
    // status, or -1 for a signal (or it was never started).
    int Stop(double grace_seconds = 2.0);

private:
    pid_t m_pid = -1;
    int m_status = -1;
    int m_stdin = -1; // the write end of its stdin
};
