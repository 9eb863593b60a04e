// The validator's driver: runs each check group, isolated where the platform
// allows, collects the results and writes the report.
#include "validate.h"

#include "validate_probe.h"

#include <nlohmann/json.hpp>

#include <chrono>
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
        g_capture_fd = fileno(capture);
        // The report goes through the pipe; whatever the module prints, on
        // either stream, goes to the capture file.
        dup2(g_capture_fd, 1);
        dup2(g_capture_fd, 2);
        PipeReporter reporter(fds[1]);
        body(reporter);
        std::fflush(nullptr);
        reporter.End();
        _exit(0);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        std::fclose(capture);
        DirectReporter direct(report, module, type);
        body(direct);
        return;
    }

    std::string buffer, step_check = group + "/run", step_what = "starting";
    bool ended = false, timed_out = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = read(fds[0], chunk, sizeof chunk);
        if (n <= 0)
            break;
        buffer.append(chunk, static_cast<size_t>(n));
        size_t nl;
        while ((nl = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            std::vector<std::string> f;
            size_t start = 0, tab;
            while ((tab = line.find('\t', start)) != std::string::npos) {
                f.push_back(line.substr(start, tab - start));
                start = tab + 1;
            }
            f.push_back(line.substr(start));
            if (f[0] == "E") {
                ended = true;
            } else if (f[0] == "S" && f.size() == 3) {
                step_check = f[1];
                step_what = f[2];
            } else if (f[0] == "R" && f.size() == 4) {
                const CheckStatus s = f[1] == "pass"   ? CheckStatus::Pass
                                      : f[1] == "warn" ? CheckStatus::Warn
                                                       : CheckStatus::Fail;
                report.results.push_back(CheckResult{module, type, f[2], s, f[3]});
            }
        }
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string printed = ReadCapture(fileno(capture));
    std::fclose(capture);

    std::string failure;
    if (timed_out)
        failure = Format("timed out after %d s while %s", timeout_seconds, step_what.c_str());
    else if (WIFSIGNALED(status))
        failure = Format("the module crashed (signal %d, %s) while %s", WTERMSIG(status),
                         strsignal(WTERMSIG(status)), step_what.c_str());
    else if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        failure = Format("the run ended early (exit status %d) while %s",
                         WIFEXITED(status) ? WEXITSTATUS(status) : -1, step_what.c_str());
    const std::string line = TellingLine(printed);
    if (!failure.empty()) {
        if (!line.empty())
            failure += "; it printed: " + OneLine(line);
        report.results.push_back(CheckResult{module, type, step_check, CheckStatus::Fail, failure});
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

ValidateReport Validate(const ValidateOptions& options) {
    const auto started = std::chrono::steady_clock::now();
    ValidateReport report;
    report.library = options.library;
    report.seed = options.seed;

    // Load and Binary first, in a child of their own: a library whose loading
    // crashes is reported instead of ending the validator.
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
    const CheckResult* load = report.Find("Binary/load");
    const CheckResult* catalogue = report.Find("Binary/catalogue");
    if (load == nullptr || load->status != CheckStatus::Pass) {
        report.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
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
    int32_t types = 0;
    if (catalogue != nullptr && catalogue->status == CheckStatus::Pass) {
        ModuleProperties props;
        while (types < 4096 && library.getModuleProperties(types, &props) != 0)
            ++types;
    }

    using Group = void (*)(validate::Harness&);
    const std::pair<const char*, Group> groups[] = {
        {"Factory", validate::CheckFactory}, {"Dispatcher", validate::CheckDispatcher},
        {"Open", validate::CheckOpen},       {"Processing", validate::CheckProcessing},
        {"Events", validate::CheckEvents},   {"Lifetime", validate::CheckLifetime},
        {"Timing", validate::CheckTiming},   {"Environment", validate::CheckFpEnvironment},
    };
    for (int32_t type = 0; type < types; ++type) {
        const std::string name = validate::TypeName(library, type);
        for (const auto& group : groups) {
            RunIsolated(report, group.first, name, type, options.timeout_seconds, [&](Reporter& r) {
                validate::Harness h;
                h.library = &library;
                h.type = type;
                h.seed = options.seed;
                h.reporter = &r;
                group.second(h);
            });
        }
    }
    report.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return report;
}

void WriteTextReport(const ValidateReport& report, std::FILE* out) {
    std::fprintf(out, "modhost validate %s (seed %u)\n", report.library.c_str(), report.seed);
    int32_t current = -2;
    for (const CheckResult& r : report.results) {
        if (r.type_index != current) {
            current = r.type_index;
            if (current < 0)
                std::fprintf(out, "library\n");
            else
                std::fprintf(out, "module type %d \"%s\"\n", current, r.module.c_str());
        }
        std::fprintf(out, "  %s  %-33s %s\n", StatusName(r.status), r.check.c_str(),
                     r.reason.c_str());
    }
    const std::string cut = report.cut_short > 0
                                ? Format(" (%d check group%s cut short by a crash or hang)",
                                         report.cut_short, report.cut_short == 1 ? "" : "s")
                                : std::string();
    std::fprintf(out, "summary: %d checks%s: %d pass, %d fail, %d warn in %.1f s: %s\n",
                 static_cast<int>(report.results.size()), cut.c_str(),
                 report.Count(CheckStatus::Pass), report.Count(CheckStatus::Fail),
                 report.Count(CheckStatus::Warn), report.seconds,
                 !report.loaded                        ? "the library did not load"
                 : report.Count(CheckStatus::Fail) > 0 ? "FAILED"
                                                       : "valid");
}

void WriteJsonReport(const ValidateReport& report, std::FILE* out) {
    nlohmann::ordered_json j;
    j["library"] = report.library;
    j["seed"] = report.seed;
    j["loaded"] = report.loaded;
    nlohmann::ordered_json checks = nlohmann::ordered_json::array();
    for (const CheckResult& r : report.results) {
        nlohmann::ordered_json c;
        c["module"] = r.module;
        c["type_index"] = r.type_index;
        c["check"] = r.check;
        c["status"] = StatusName(r.status);
        c["reason"] = r.reason;
        checks.push_back(c);
    }
    j["checks"] = checks;
    j["summary"] = {
        {"checks", report.results.size()},         {"pass", report.Count(CheckStatus::Pass)},
        {"fail", report.Count(CheckStatus::Fail)}, {"warn", report.Count(CheckStatus::Warn)},
        {"groups_cut_short", report.cut_short},    {"seconds", report.seconds},
        {"exit_status", report.ExitStatus()}};
    // Replace keeps invalid UTF-8 from the module's texts from aborting the dump.
    const std::string text = j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fprintf(out, "%s\n", text.c_str());
}

int RunValidate(const ValidateOptions& options, std::FILE* out) {
    const ValidateReport report = Validate(options);
    if (options.json)
        WriteJsonReport(report, out);
    else
        WriteTextReport(report, out);
    std::fflush(out);
    return report.ExitStatus();
}
