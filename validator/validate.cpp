// The validator's driver: runs each check group, isolated where the platform
// allows, collects the results and writes the report.
#include "validator.h"

#include "validate_probe.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

#if !defined(_WIN32)
#include <csignal>
#include <poll.h>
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

// Results straight into the report: used where groups run in-process.
class DirectReporter : public Reporter {
public:
    DirectReporter(ValidateReport& report, std::string module, int32_t type)
        : m_report(report), m_module(std::move(module)), m_type(type) {}
    void Step(const std::string&, const std::string&) override {}
    void Result(CheckStatus status, const std::string& check, const std::string& reason) override {
        m_report.results.push_back(CheckResult{m_module, m_type, check, status, reason});
    }

private:
    ValidateReport& m_report;
    std::string m_module;
    int32_t m_type;
};

#if !defined(_WIN32)

std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
    return text;
}

// Results as lines on a pipe to the parent: "S check what", "R status check
// reason" and, after the last, "E"; fields separated by tabs.
class PipeReporter : public Reporter {
public:
    explicit PipeReporter(int fd) : m_fd(fd) {}
    void Step(const std::string& check, const std::string& what) override {
        Send("S\t" + OneLine(check) + "\t" + OneLine(what) + "\n");
    }
    void Result(CheckStatus status, const std::string& check, const std::string& reason) override {
        Send(std::string("R\t") + StatusName(status) + "\t" + OneLine(check) + "\t" +
             OneLine(reason) + "\n");
    }
    void End() { Send("E\n"); }

private:
    void Send(const std::string& line) {
        const char* p = line.data();
        size_t left = line.size();
        while (left > 0) {
            const ssize_t n = write(m_fd, p, left);
            if (n <= 0)
                return;
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
    int m_fd;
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
    while ((n = read(fd, chunk, sizeof chunk)) > 0 && text.size() < 65536)
        text.append(chunk, static_cast<size_t>(n));
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    return text;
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

// What the parent learns from a child over the pipe, besides its results:
// the step it last announced, which a crash is blamed on, and whether it
// reached the end.
struct ChildProgress {
    std::string step_check, step_what = "starting";
    bool ended = false;
};

// One line from the child: "S check what", "R status check reason" or "E".
void TakeLine(const std::string& line, ValidateReport& report, const std::string& module,
              int32_t type, ChildProgress& progress) {
    std::vector<std::string> f;
    size_t start = 0, tab;
    while ((tab = line.find('\t', start)) != std::string::npos) {
        f.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    f.push_back(line.substr(start));
    if (f[0] == "E") {
        progress.ended = true;
    } else if (f[0] == "S" && f.size() == 3) {
        progress.step_check = f[1];
        progress.step_what = f[2];
    } else if (f[0] == "R" && f.size() == 4) {
        const CheckStatus s = f[1] == "pass"   ? CheckStatus::Pass
                              : f[1] == "warn" ? CheckStatus::Warn
                                               : CheckStatus::Fail;
        report.results.push_back(CheckResult{module, type, f[2], s, f[3]});
    }
}

// Reads the child's lines until it closes the pipe, or kills it when the
// time is up; true when it had to.
bool ReadChild(int fd, pid_t pid, int timeout_seconds, ValidateReport& report,
               const std::string& module, int32_t type, ChildProgress& progress) {
    std::string buffer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            return true;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<size_t>(n));
        size_t nl;
        while ((nl = buffer.find('\n')) != std::string::npos) {
            TakeLine(buffer.substr(0, nl), report, module, type, progress);
            buffer.erase(0, nl + 1);
        }
    }
}

// The child's side: the report goes through the pipe; whatever the module
// prints, on either stream, goes to the capture file.
[[noreturn]] void RunChild(int fd, std::FILE* capture, const std::function<void(Reporter&)>& body) {
    g_capture_fd = fileno(capture);
    dup2(g_capture_fd, 1);
    dup2(g_capture_fd, 2);
    PipeReporter reporter(fd);
    body(reporter);
    std::fflush(nullptr);
    reporter.End();
    _exit(0);
}

// How the child ended, as the failure of the step it was in; empty when it
// ran to its end.
std::string ChildFailure(int status, bool timed_out, int timeout_seconds,
                         const ChildProgress& progress) {
    const char* what = progress.step_what.c_str();
    if (timed_out)
        return Format("timed out after %d s while %s", timeout_seconds, what);
    if (WIFSIGNALED(status))
        return Format("the module crashed (signal %d, %s) while %s", WTERMSIG(status),
                      strsignal(WTERMSIG(status)), what);
    if (!progress.ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return Format("the run ended early (exit status %d) while %s",
                      WIFEXITED(status) ? WEXITSTATUS(status) : -1, what);
    return "";
}

// Runs `body` in a child process. Its results arrive over a pipe; if it
// crashes, hangs or exits early, the check it was in is reported failed.
void RunIsolated(ValidateReport& report, const std::string& group, const std::string& module,
                 int32_t type, int timeout_seconds, const std::function<void(Reporter&)>& body) {
    int fds[2];
    std::FILE* capture = std::tmpfile();
    if (pipe(fds) != 0 || capture == nullptr) {
        DirectReporter direct(report, module, type);
        body(direct);
        return;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        RunChild(fds[1], capture, body);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        std::fclose(capture);
        DirectReporter direct(report, module, type);
        body(direct);
        return;
    }
    ChildProgress progress;
    progress.step_check = group + "/run";
    const bool timed_out = ReadChild(fds[0], pid, timeout_seconds, report, module, type, progress);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string line = TellingLine(ReadCapture(fileno(capture)));
    std::fclose(capture);

    std::string failure = ChildFailure(status, timed_out, timeout_seconds, progress);
    if (!failure.empty()) {
        if (!line.empty())
            failure += "; it printed: " + OneLine(line);
        report.results.push_back(
            CheckResult{module, type, progress.step_check, CheckStatus::Fail, failure});
        ++report.cut_short;
    } else if (!line.empty()) {
        report.results.push_back(CheckResult{module, type, group + "/diagnostics",
                                             CheckStatus::Warn,
                                             "the module printed: " + OneLine(line)});
    }
}

#else

void RunIsolated(ValidateReport& report, const std::string&, const std::string& module,
                 int32_t type, int, const std::function<void(Reporter&)>& body) {
    // No fork here: groups run in-process, so a crashing module ends the run.
    DirectReporter direct(report, module, type);
    body(direct);
}

#endif

} // namespace

namespace validate {

void DiscardCapturedOutput() {
#if !defined(_WIN32)
    std::fflush(nullptr);
    if (g_capture_fd >= 0) {
        if (ftruncate(2, 0) == 0)
            lseek(2, 0, SEEK_SET);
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
    {"Factory", validate::CheckFactory}, {"Dispatcher", validate::CheckDispatcher},
    {"Open", validate::CheckOpen},       {"Processing", validate::CheckProcessing},
    {"Events", validate::CheckEvents},   {"Lifetime", validate::CheckLifetime},
    {"Timing", validate::CheckTiming},   {"Environment", validate::CheckFpEnvironment},
};

// Load and Binary first, in a child of their own: a library whose loading
// crashes is reported instead of ending the validator.
void CheckLibrary(const ValidateOptions& options, ValidateReport& report) {
    RunIsolated(report, "Binary", "", -1, options.timeout_seconds, [&](Reporter& r) {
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
    });
}

void CheckType(const ValidateOptions& options, ModuleLibrary& library, int32_t type,
               ValidateReport& report) {
    const std::string name = validate::TypeName(library, type);
    for (const Group& group : kGroups) {
        RunIsolated(report, group.name, name, type, options.timeout_seconds, [&](Reporter& r) {
            validate::Harness h;
            h.library = &library;
            h.type = type;
            h.seed = options.seed;
            h.reporter = &r;
            group.run(h);
        });
    }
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

    CheckLibrary(options, report);
    const CheckResult* load = report.Find("Binary/load");
    const CheckResult* catalogue = report.Find("Binary/catalogue");
    if (load == nullptr || load->status != CheckStatus::Pass) {
        report.seconds = SecondsSince(started);
        return report;
    }
    report.loaded = true;

    ModuleLibrary library;
    std::string error;
    if (!library.Load(options.library, &error)) {
        report.results.push_back(
            CheckResult{"", -1, "Binary/load", CheckStatus::Fail, "second load failed: " + error});
        return report;
    }
    // Types are only driven when the catalogue query itself behaved.
    const int32_t types = catalogue != nullptr && catalogue->status == CheckStatus::Pass
                              ? validate::TypeCount(library)
                              : 0;
    for (int32_t type = 0; type < types; ++type)
        CheckType(options, library, type, report);
    report.seconds = SecondsSince(started);
    return report;
}
