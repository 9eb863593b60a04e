// The validator's driver: runs each check group in a child process of its
// own (Linux), collects the results and writes the report.
//
// What the parent trusts of a child is only what arrives on the report pipe
// with the key the parent made for that child: each line starts with it. A
// module inherits the pipe like any descriptor, but not the key, so nothing it
// writes there counts. The parent never maps the library: loading, the
// catalogue and unloading happen in children too.
#include "validator.h"

#include "validate_probe.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

#if !defined(_WIN32)
#include <thread>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using validate::Format;
using validate::Reporter;

const char* StatusName(CheckStatus status) {
    switch (status) {
    case CheckStatus::Pass:
        return "pass";
    case CheckStatus::Warn:
        return "warn";
    case CheckStatus::Fail:
        return "fail";
    case CheckStatus::Skip:
        return "skip";
    }
    return "?";
}

int ValidateReport::Count(CheckStatus status) const {
    int n = 0;
    for (const CheckResult& r : results)
        n += r.status == status ? 1 : 0;
    return n;
}

int ValidateReport::ExitStatus() const {
    if (!loaded)
        return 2;
    return Count(CheckStatus::Fail) > 0 ? 1 : 0;
}

const CheckResult* ValidateReport::Find(const std::string& check, int32_t type_index) const {
    for (const CheckResult& r : results)
        if (r.check == check && (type_index == -2 || r.type_index == type_index))
            return &r;
    return nullptr;
}

namespace {

// What one group run tells the driver besides its results: the catalogue
// names (Binary only).
struct Collected {
    std::vector<std::string> type_names;
};

// Results straight into the report: used where groups run in-process.
class DirectReporter : public Reporter {
public:
    DirectReporter(ValidateReport& report, Collected& collected, std::string module, int32_t type)
        : m_report(report), m_collected(collected), m_module(std::move(module)), m_type(type) {}
    void Step(const std::string&, const std::string&) override {}
    void Result(CheckStatus status, const std::string& check, const std::string& reason) override {
        m_report.results.push_back(CheckResult{m_module, m_type, check, status, reason});
    }
    void CatalogueEntry(int32_t, const std::string& name) override {
        m_collected.type_names.push_back(name);
    }

private:
    ValidateReport& m_report;
    Collected& m_collected;
    std::string m_module;
    int32_t m_type;
};

// Longest name of a module type kept in the report.
constexpr size_t kMaxName = 200;

} // namespace

#if !defined(_WIN32)

namespace {

using Clock = std::chrono::steady_clock;

std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
    return text;
}

// A key of 32 hex digits, new for every child. The kernel's random numbers;
// where they are missing, the clock and the process's addresses, which a
// module still cannot know before the child exists.
std::string MakeKey() {
    unsigned char bytes[16] = {};
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    if (got < sizeof bytes) {
        const uint64_t mix[2] = {static_cast<uint64_t>(Clock::now().time_since_epoch().count()),
                                 reinterpret_cast<uintptr_t>(&got) ^
                                     (static_cast<uint64_t>(getpid()) << 32)};
        std::memcpy(bytes, mix, sizeof bytes);
    }
    std::string key;
    for (unsigned char b : bytes)
        key += Format("%02x", b);
    return key;
}

// Longest report line: one write of at most PIPE_BUF bytes reaches the pipe
// whole, never mixed with what a module writes to it at the same time.
constexpr size_t kMaxLine = 4000;

// Results as lines on the report pipe to the parent, each starting with the
// child's key: "S check what", "R status check reason", "T index name" and,
// after the last, "E"; fields separated by tabs.
class PipeReporter : public Reporter {
public:
    PipeReporter(int fd, std::string key) : m_fd(fd), m_key(std::move(key)) {}
    void Step(const std::string& check, const std::string& what) override {
        Send("S\t" + OneLine(check) + "\t" + OneLine(what));
    }
    void Result(CheckStatus status, const std::string& check, const std::string& reason) override {
        Send(std::string("R\t") + StatusName(status) + "\t" + OneLine(check) + "\t" +
             OneLine(reason));
    }
    void CatalogueEntry(int32_t index, const std::string& name) override {
        Send(Format("T\t%d\t", index) + OneLine(name.substr(0, kMaxName)));
    }
    void End() { Send("E"); }

private:
    void Send(std::string body) {
        std::string line = m_key + "\t" + body;
        if (line.size() > kMaxLine)
            line.resize(kMaxLine);
        line += '\n';
        const char* p = line.data();
        size_t left = line.size();
        while (left > 0) {
            const ssize_t n = write(m_fd, p, left);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                pollfd w{m_fd, POLLOUT, 0};
                poll(&w, 1, 100);
                continue;
            }
            if (n <= 0)
                return; // the pipe is gone: the parent sees no end and says so
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
    int m_fd;
    std::string m_key;
};

// The file a child's stdout and stderr go to, so that what the module prints
// is seen by the parent (and ends up in the report) instead of mixing with it.
int g_capture_fd = -1;

std::string ReadCapture(int fd) {
    std::string text;
    if (lseek(fd, 0, SEEK_SET) < 0)
        return text;
    char chunk[4096];
    ssize_t n;
    while (text.size() < 65536 && (n = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(n));
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    return text;
}

// What a module printed, for the report: its first lines in one, shortened.
std::string Printed(const std::string& text) {
    std::string lines;
    size_t pos = 0;
    while (pos < text.size() && lines.size() < 300) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        if (line.find_first_not_of(" \t\r") != std::string::npos)
            lines += (lines.empty() ? "" : " / ") + OneLine(line);
        pos = end + 1;
    }
    if (lines.size() > 300)
        lines = lines.substr(0, 300) + "...";
    return lines;
}

// The most telling line of a module's stderr: a sanitizer's error line if
// there is one, else the first non-empty line.
std::string TellingLine(const std::string& text) {
    std::string first;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        if (line.find("ERROR: ") != std::string::npos)
            return line;
        if (first.empty() && line.find_first_not_of(" \t") != std::string::npos)
            first = line;
        pos = end + 1;
    }
    return first;
}

// What the parent learns from one child over the report pipe.
struct ChildRun {
    std::string key;
    std::string step_check, step_what = "starting";
    bool ended = false;    // the child reported the end of its group
    int foreign_lines = 0; // lines without the key: not the validator's
    std::string partial;   // a line not yet ended
    bool eof = false;
};

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> f;
    size_t start = 0, tab;
    while ((tab = line.find('\t', start)) != std::string::npos) {
        f.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    f.push_back(line.substr(start));
    return f;
}

CheckStatus ParseStatus(const std::string& s) {
    return s == "pass"   ? CheckStatus::Pass
           : s == "warn" ? CheckStatus::Warn
           : s == "skip" ? CheckStatus::Skip
                         : CheckStatus::Fail;
}

// One line from the report pipe. Only the part from this child's key on is
// the validator's; a line without it, or text before it, a module wrote.
void TakeLine(std::string line, ValidateReport& report, Collected& collected,
              const std::string& module, int32_t type, ChildRun& run) {
    const size_t at = line.find(run.key + "\t");
    if (at != 0)
        ++run.foreign_lines;
    if (at == std::string::npos || run.ended)
        return;
    const std::vector<std::string> f = Fields(line.substr(at + run.key.size() + 1));
    if (f[0] == "E" && f.size() == 1) {
        run.ended = true;
    } else if (f[0] == "S" && f.size() == 3) {
        run.step_check = f[1];
        run.step_what = f[2];
    } else if (f[0] == "R" && f.size() == 4) {
        report.results.push_back(CheckResult{module, type, f[2], ParseStatus(f[1]), f[3]});
    } else if (f[0] == "T" && f.size() == 3 &&
               f[1] == std::to_string(collected.type_names.size())) {
        collected.type_names.push_back(f[2]);
    }
}

void TakeBytes(const char* bytes, size_t n, ValidateReport& report, Collected& collected,
               const std::string& module, int32_t type, ChildRun& run) {
    run.partial.append(bytes, n);
    size_t nl;
    while ((nl = run.partial.find('\n')) != std::string::npos) {
        TakeLine(run.partial.substr(0, nl), report, collected, module, type, run);
        run.partial.erase(0, nl + 1);
    }
    // No line of the validator's is this long: a module's flood, dropped.
    if (run.partial.size() > 2 * kMaxLine) {
        ++run.foreign_lines;
        run.partial.clear();
    }
}

// How the child ended.
struct ChildEnd {
    int status = 0;
    bool exited = false;
    bool timed_out = false;
};

// Reads the report pipe and watches the child until it has ended, or until
// the deadline. Never blocks beyond it, whatever the module has done to its
// descriptors: a module that closes the pipe, or hands it to a process of its
// own that keeps it open, changes nothing here.
ChildEnd Supervise(int fd, pid_t pid, Clock::time_point deadline, ValidateReport& report,
                   Collected& collected, const std::string& module, int32_t type, ChildRun& run) {
    ChildEnd end;
    char chunk[4096];
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            end.exited = true;
            end.status = status;
            break;
        }
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            end.timed_out = true;
            break;
        }
        // Once the child has reported its end or closed the pipe, only its
        // exit is awaited, in short steps.
        const int step = static_cast<int>(std::min<long long>(left, run.ended || run.eof ? 2 : 50));
        if (run.ended || run.eof) {
            std::this_thread::sleep_for(std::chrono::milliseconds(step));
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, step) <= 0)
            continue;
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0)
            TakeBytes(chunk, static_cast<size_t>(n), report, collected, module, type, run);
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            run.eof = true;
    }
    // What the child wrote before it ended; bounded, as the pipe may be held
    // open (and written) by a process the module started.
    if (end.exited && !run.eof) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        ssize_t n;
        for (size_t total = 0; total < (1u << 20) && (n = read(fd, chunk, sizeof chunk)) > 0;
             total += static_cast<size_t>(n))
            TakeBytes(chunk, static_cast<size_t>(n), report, collected, module, type, run);
    }
    return end;
}

// Processes of process group `group` that have not ended (zombies aside), from
// /proc: a module may have started processes of its own in the child's group.
int LiveInGroup(pid_t group) {
    int live = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return 0;
    while (const dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        char path[300], stat[512];
        std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        const ssize_t n = read(fd, stat, sizeof stat - 1);
        close(fd);
        if (n <= 0)
            continue;
        stat[n] = '\0';
        // "pid (name) state ppid pgrp ...": the name may hold anything, so
        // the fields are read after its last ')'.
        const char* after = std::strrchr(stat, ')');
        char state = 0;
        int ppid = 0, pgrp = 0;
        if (after != nullptr && std::sscanf(after + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 &&
            pgrp == group && state != 'Z' && state != 'X')
            ++live;
    }
    closedir(proc);
    return live;
}

// Kills the child and its process group (whatever the module started there)
// and reaps the child, waiting a bounded time for the kernel to finish the
// kill. True when the child had ended but processes of its group still ran.
bool KillGroup(pid_t pid, ChildEnd& end) {
    const bool strays = end.exited && LiveInGroup(pid) > 0;
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(5);
    while (!end.exited && Clock::now() < give_up) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            end.exited = true;
            if (!end.timed_out)
                end.status = status;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    while (waitpid(-pid, nullptr, WNOHANG) > 0) {
    }
    // The kill takes effect asynchronously; the run goes on once the group
    // is gone.
    while (LiveInGroup(pid) > 0 && Clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return strays;
}

// The child's side. It runs in a process group of its own; stdin reads
// nothing, stdout and stderr go to the capture file; the report goes through
// the pipe, and ends with "E" once the group (unloading included) is done.
[[noreturn]] void RunChild(int report_fd, int capture_fd, const std::string& key,
                           const std::function<void(Reporter&)>& body) {
    setpgid(0, 0);
    const int nothing = open("/dev/null", O_RDONLY);
    if (nothing >= 0) {
        dup2(nothing, 0);
        close(nothing);
    }
    dup2(capture_fd, 1);
    dup2(capture_fd, 2);
    g_capture_fd = capture_fd;
    // A module that prints without end fills no disk: past 16 MiB the child
    // ends (SIGXFSZ), which is reported.
    const rlimit size{16u << 20, 16u << 20};
    setrlimit(RLIMIT_FSIZE, &size);
    PipeReporter reporter(report_fd, key);
    body(reporter);
    std::fflush(nullptr);
    reporter.End();
    _exit(0);
}

// How the child ended, as the failure of the step it was in; empty when it
// ran to its end.
std::string ChildFailure(const ChildEnd& end, int timeout_seconds, const ChildRun& run) {
    const char* what = run.step_what.c_str();
    if (end.timed_out)
        return Format("timed out after %d s while %s", timeout_seconds, what);
    if (!end.exited)
        return Format("the child could not be stopped while %s", what);
    if (WIFSIGNALED(end.status))
        return Format("the module crashed (signal %d, %s) while %s", WTERMSIG(end.status),
                      strsignal(WTERMSIG(end.status)), what);
    const int code = WIFEXITED(end.status) ? WEXITSTATUS(end.status) : -1;
    if (!run.ended)
        return Format("the child ended without a report (exit status %d) while %s", code, what);
    if (code != 0)
        return Format("the child exited with status %d after its report", code);
    return "";
}

// Runs `body` in a child process. Its results arrive over the report pipe;
// if it crashes, hangs, exits early or ends without its report, the check it
// was in is reported failed. What the module printed is a warning.
void RunIsolated(ValidateReport& report, Collected& collected, const std::string& group,
                 const std::string& module, int32_t type, int timeout_seconds,
                 const std::function<void(Reporter&)>& body) {
    int fds[2];
    std::FILE* capture = std::tmpfile();
    if (capture == nullptr || pipe2(fds, O_CLOEXEC) != 0) {
        if (capture != nullptr)
            std::fclose(capture);
        report.results.push_back(
            CheckResult{module, type, group + "/run", CheckStatus::Fail,
                        "no child process could be set up: " + std::string(strerror(errno))});
        return;
    }
    ChildRun run;
    run.key = MakeKey();
    run.step_check = group + "/load";
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        RunChild(fds[1], fileno(capture), run.key, body);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        std::fclose(capture);
        report.results.push_back(CheckResult{module, type, group + "/run", CheckStatus::Fail,
                                             "fork failed: " + std::string(strerror(errno))});
        return;
    }
    setpgid(pid, pid); // also here, so that the group exists before the kill below
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
    ChildEnd end = Supervise(fds[0], pid, deadline, report, collected, module, type, run);
    const bool strays = KillGroup(pid, end);
    close(fds[0]);
    const std::string printed = ReadCapture(fileno(capture));
    const off_t printed_bytes = lseek(fileno(capture), 0, SEEK_END);
    std::fclose(capture);

    std::string failure = ChildFailure(end, timeout_seconds, run);
    if (!failure.empty()) {
        const std::string line = TellingLine(printed);
        if (!line.empty())
            failure += "; it printed: " + OneLine(line);
        if (run.foreign_lines > 0)
            failure += Format("; %d line%s on the report pipe did not come from the validator",
                              run.foreign_lines, run.foreign_lines == 1 ? "" : "s");
        report.results.push_back(
            CheckResult{module, type, run.step_check, CheckStatus::Fail, failure});
        ++report.cut_short;
        return;
    }
    if (strays)
        report.results.push_back(
            CheckResult{module, type, group + "/stray-processes", CheckStatus::Fail,
                        "the module left processes running after the group had ended (killed)"});
    if (run.foreign_lines > 0)
        report.results.push_back(CheckResult{
            module, type, group + "/report-pipe", CheckStatus::Fail,
            Format("the module wrote %d line%s to the validator's report pipe (ignored)",
                   run.foreign_lines, run.foreign_lines == 1 ? "" : "s")});
    if (!Printed(printed).empty())
        report.results.push_back(CheckResult{
            module, type, group + "/module-output", CheckStatus::Warn,
            Format("the module printed %lld bytes: ", static_cast<long long>(printed_bytes)) +
                Printed(printed)});
}

} // namespace

#else

namespace {

void RunIsolated(ValidateReport& report, Collected& collected, const std::string&,
                 const std::string& module, int32_t type, int,
                 const std::function<void(Reporter&)>& body) {
    // No fork here: groups run in-process, so a crashing module ends the run.
    DirectReporter direct(report, collected, module, type);
    body(direct);
}

} // namespace

#endif

namespace validate {

void DiscardCapturedOutput() {
#if !defined(_WIN32)
    std::fflush(nullptr);
    if (g_capture_fd >= 0) {
        if (ftruncate(g_capture_fd, 0) == 0)
            lseek(g_capture_fd, 0, SEEK_SET);
    }
#endif
}

} // namespace validate

namespace {

// The check groups every module type goes through, in this order, each in a
// child process of its own where the platform allows. A new group is a
// function declared in validate_probe.h and a row here.
struct Group {
    const char* name;
    void (*run)(validate::Harness&);
};
const Group kGroups[] = {
    {"Factory", validate::CheckFactory},   {"Dispatcher", validate::CheckDispatcher},
    {"Open", validate::CheckOpen},         {"Processing", validate::CheckProcessing},
    {"Events", validate::CheckEvents},     {"Lifetime", validate::CheckLifetime},
    {"Timing", validate::CheckTiming},     {"Environment", validate::CheckFpEnvironment},
    {"Realtime", validate::CheckRealtime},
};

// The library as a whole: load, exports, catalogue (whose names it hands to
// the driver), unload.
void BinaryGroup(const ValidateOptions& options, Reporter& r) {
    r.Step("Binary/load", "loading the library");
    ModuleLibrary library;
    std::string error;
    if (!library.Load(options.library, &error)) {
        r.Result(CheckStatus::Fail, "Binary/load", error);
        return;
    }
    r.Result(CheckStatus::Pass, "Binary/load",
             "loads with every symbol bound at once; both entry points found");
    int32_t count = 0;
    validate::CheckBinary(options.library, library, r, &count);
    r.Step("Binary/catalogue", "reading the catalogue's names");
    for (int32_t type = 0; type < count; ++type)
        r.CatalogueEntry(type, validate::TypeName(library, type));
    r.Step("Binary/unload", "unloading the library");
    library.Unload();
}

// One group of checks on one module type, between its own load and unload.
void TypeGroup(const ValidateOptions& options, const Group& group, int32_t type, Reporter& r) {
    const std::string name = group.name;
    r.Step(name + "/load", "loading the library");
    ModuleLibrary library;
    std::string error;
    if (!library.Load(options.library, &error)) {
        r.Result(CheckStatus::Fail, name + "/load", error);
        return;
    }
    r.Step(name + "/start", "starting the group's checks");
    {
        validate::Harness h;
        h.library = &library;
        h.type = type;
        h.seed = options.seed;
        h.reporter = &r;
        group.run(h);
    }
    r.Step(name + "/unload", "unloading the library");
    library.Unload();
}

double SecondsSince(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

} // namespace

ValidateReport Validate(const ValidateOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    ValidateReport report;
    report.library = options.library;
    report.seed = options.seed;
    const int timeout = std::max(1, options.timeout_seconds);

    Collected catalogue;
    RunIsolated(report, catalogue, "Binary", "", -1, timeout,
                [&](Reporter& r) { BinaryGroup(options, r); });
    const CheckResult* load = report.Find("Binary/load");
    const CheckResult* listed = report.Find("Binary/catalogue");
    report.loaded = load != nullptr && load->status == CheckStatus::Pass;
    // Types are only driven when the catalogue query itself behaved.
    const bool drive = report.loaded && listed != nullptr && listed->status == CheckStatus::Pass;
    const std::vector<std::string> names =
        drive ? catalogue.type_names : std::vector<std::string>{};
    for (int32_t type = 0; type < static_cast<int32_t>(names.size()); ++type) {
        for (const Group& group : kGroups) {
            Collected unused;
            RunIsolated(report, unused, group.name, names[static_cast<size_t>(type)], type, timeout,
                        [&](Reporter& r) { TypeGroup(options, group, type, r); });
        }
    }
    report.seconds = SecondsSince(started);
    return report;
}
