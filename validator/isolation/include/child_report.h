// The keyed report: how a check group's child process tells the validator
// what it found, and how the validator reads it. The same on every system;
// only the process that writes it and the pipe it travels on differ
// (child_runner_posix.cpp, child_runner_win32.cpp).
//
// What the parent trusts of a child is only what arrives on the report pipe
// with the key the parent made for that child: each line starts with it. A
// module inherits the pipe like any descriptor, but not the key, so nothing it
// writes there counts.
//
// Lines, fields separated by tabs, each after the key:
//   S check what    the step now running (a crash inside it is blamed on it)
//   R status check reason
//   T index name    catalogue entry `index` (the Binary group only)
//   E               the group ran to its end (the child's last line)
//   X               the module left processes of its own when the group
//                   ended (from the sandbox's first process, after E)
#pragma once

#include "reporter.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace validate {

// What one group run tells the driver besides its results: the catalogue
// names (Binary only).
struct Collected {
    std::vector<std::string> type_names;
};

// A key of 32 hex digits from the system's random numbers, new for every
// child.
std::string MakeKey();

// Longest report line: one write of at most this many bytes reaches a pipe
// whole, never mixed with what a module writes to it at the same time.
constexpr size_t kMaxReportLine = 4000;
// Longest name of a module type kept in the report.
constexpr size_t kMaxTypeName = 200;

// The child's side: results as keyed lines. `write` puts all of its bytes on
// the pipe, or gives up when the pipe is gone (the parent then sees no end
// and says so).
class KeyedReporter : public Reporter {
public:
    using Write = std::function<void(const char* bytes, size_t n)>;
    KeyedReporter(Write write, std::string key)
        : m_write(std::move(write)), m_key(std::move(key)) {}
    void Step(const std::string& check, const std::string& what) override;
    void Result(CheckStatus status, const std::string& check, const std::string& reason) override;
    void CatalogueEntry(int32_t index, const std::string& name) override;
    void StrayProcesses();
    void End();

private:
    void Send(const std::string& body);
    Write m_write;
    std::string m_key;
};

// The parent's side: what it has learned from one child's pipe.
class KeyedReader {
public:
    KeyedReader(std::string key, const std::string& group)
        : step_check(group + "/load"), m_key(std::move(key)) {}
    // Bytes as they arrive from the pipe; results go into `results`, names
    // into `collected`.
    void Take(const char* bytes, size_t n, std::vector<CheckResult>& results, Collected& collected,
              const std::string& module, int32_t type);

    const std::string& Key() const { return m_key; }

    std::string step_check, step_what = "starting";
    bool ended = false;    // the child reported the end of its group
    bool strays = false;   // the child saw processes of the module left
    int foreign_lines = 0; // lines without the key: not the validator's

private:
    void Line(const std::string& line, std::vector<CheckResult>& results, Collected& collected,
              const std::string& module, int32_t type);
    std::string m_key;
    std::string m_partial; // a line not yet ended
};

// How a child ended, told the same way on every system.
struct ChildEnd {
    bool exited = false;    // it ended (else it could not be stopped)
    bool timed_out = false; // the parent ended it at its deadline
    bool crashed = false;   // a signal or an exception ended it
    std::string crash;      // "signal 11, Segmentation fault", "exception 0xc0000005, ..."
    int exit_code = 0;      // when it exited
};

// The checks every group's run may add, named GROUP/NAME.
constexpr char kStrayProcessesCheck[] = "stray-processes"; // processes the module left running
constexpr char kReportPipeCheck[] = "report-pipe";         // lines the module wrote on the pipe
constexpr char kModuleOutputCheck[] = "module-output";     // what the module printed (a warning)

// Everything one child run gives the report: its failure (the check it was
// in), strays, foreign lines on the pipe, what the module printed. `printed`
// is the child's captured output, `printed_bytes` its whole size.
void ConcludeChild(const ChildEnd& end, const KeyedReader& run, bool strays, int timeout_seconds,
                   const std::string& group, const std::string& module, int32_t type,
                   const std::string& printed, long long printed_bytes, ValidateReport& report);

// Milliseconds from now until `deadline`; zero or less once it has passed.
inline long long MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now())
        .count();
}

// `text` on one line: its line ends and tabs as spaces.
std::string OneLine(std::string text);

} // namespace validate
