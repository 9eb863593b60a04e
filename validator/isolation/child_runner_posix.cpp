// The child runner on Linux (see child_runner.h): a forked child per check
// group, in a process group of its own and, where the system allows, in the
// sandbox (sandbox.h).
#include "child_runner.h"

#include "binary_image.h"
#include "sandbox.h"
#include "write_all.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <vector>
#include <thread>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace validate {

namespace {

using Clock = std::chrono::steady_clock;
using report_files::WriteAll;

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

// Reads a pipe until `deadline`, handing each piece to `take`; false when
// the time ran out first.
template <typename Take> bool ReadUntilEnd(int fd, Clock::time_point deadline, Take take) {
    char chunk[4096];
    for (;;) {
        const long long left = MillisecondsLeft(deadline);
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::min<long long>(left, 100))) <= 0)
            continue;
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0)
            take(chunk, static_cast<size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            return true;
    }
}

// What the sandbox's processes told the runner on the control pipe.
struct SandboxState {
    bool entered = false;
    pid_t init = 0;
    std::string reason;             // why there is none
    std::vector<std::string> has;   // the protections in force
    std::vector<std::string> lacks; // those not in force, each with why
    std::string notes;              // what else of it could not be made
};

SandboxState ReadControl(int fd, Clock::time_point deadline) {
    std::string text;
    ReadUntilEnd(fd, deadline, [&](const char* bytes, size_t n) {
        if (text.size() < 65536)
            text.append(bytes, n);
    });
    SandboxState state;
    state.reason = "the child told nothing of a sandbox";
    size_t pos = 0, nl;
    while ((nl = text.find('\n', pos)) != std::string::npos) {
        const std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        if (line.rfind("sandbox ", 0) == 0) {
            state.entered = true;
            state.init = static_cast<pid_t>(std::atol(line.c_str() + 8));
        } else if (line.rfind("none ", 0) == 0) {
            state.reason = line.substr(5);
        } else if (line.rfind("has ", 0) == 0) {
            state.has.push_back(line.substr(4));
        } else if (line.rfind("lacks ", 0) == 0) {
            state.lacks.push_back(line.substr(6));
        } else if (line.rfind("note ", 0) == 0) {
            state.notes += "; " + line.substr(5);
        }
    }
    return state;
}

// What the report says of the sandbox: sandboxed only when every group was.
void NoteSandbox(const SandboxState& state, ValidateReport& report) {
    if (!state.entered) {
        if (report.sandboxed || report.sandbox.empty()) {
            report.sandboxed = false;
            report.sandbox = "not sandboxed: " + OneLine(state.reason);
        }
        return;
    }
    if (report.sandbox.empty()) {
        std::string line = "sandboxed: ";
        for (size_t i = 0; i < state.has.size(); ++i)
            line += (i == 0 ? "" : "; ") + state.has[i];
        for (size_t i = 0; i < state.lacks.size(); ++i)
            line += (i == 0 ? "; not in force: " : "; ") + state.lacks[i];
        report.sandboxed = true;
        report.sandbox = OneLine(line + state.notes);
    }
}

// Where the library lies and the folders its run path names ($ORIGIN its
// own), and those of LD_LIBRARY_PATH, which the loader searches for the
// libraries it needs: each as the absolute path it resolves to, for the
// sandbox to show. `absolute` is the library's own.
std::vector<std::string> FoldersOfLibrary(const std::string& library, std::string* absolute) {
    std::vector<std::string> folders;
    auto add = [&folders](const std::string& path) {
        char resolved[PATH_MAX];
        if (!path.empty() && realpath(path.c_str(), resolved) != nullptr)
            folders.emplace_back(resolved);
    };
    char resolved[PATH_MAX];
    if (realpath(library.c_str(), resolved) == nullptr)
        return folders;
    *absolute = resolved;
    const std::string origin = absolute->substr(0, absolute->rfind('/'));
    add(origin.empty() ? "/" : origin);
    BinaryImage image;
    std::string error;
    if (ReadBinaryImage(*absolute, &image, &error))
        for (std::string folder : image.run_path) {
            for (const char* name : {"${ORIGIN}", "$ORIGIN"})
                for (size_t at; (at = folder.find(name)) != std::string::npos;)
                    folder.replace(at, std::strlen(name), origin);
            add(folder);
        }
    if (const char* paths = std::getenv("LD_LIBRARY_PATH"))
        for (const char* p = paths; *p != '\0';) {
            const char* end = std::strchr(p, ':');
            const size_t n = end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p);
            add(std::string(p, n));
            p += n + (end != nullptr ? 1 : 0);
        }
    return folders;
}

ChildEnd FromWaitStatus(int status) {
    ChildEnd end;
    end.exited = true;
    if (WIFSIGNALED(status)) {
        end.crashed = true;
        end.crash = Format("signal %d, %s", WTERMSIG(status), strsignal(WTERMSIG(status)));
    } else {
        end.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return end;
}

// Reads the report pipe and watches the child until it has ended, or until
// the deadline. Never blocks beyond it, whatever the module has done to its
// descriptors: a module that closes the pipe, or hands it to a process of its
// own that keeps it open, changes nothing here.
ChildEnd Supervise(int fd, pid_t pid, Clock::time_point deadline, KeyedReader& run,
                   const std::function<void(const char*, size_t)>& take) {
    ChildEnd end;
    bool eof = false;
    char chunk[4096];
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            end = FromWaitStatus(status);
            break;
        }
        const long long left = MillisecondsLeft(deadline);
        if (left <= 0) {
            end.timed_out = true;
            break;
        }
        // Once the child has reported its end or closed the pipe, only its
        // exit is awaited, in short steps.
        const int step = static_cast<int>(std::min<long long>(left, run.ended || eof ? 2 : 50));
        if (run.ended || eof) {
            std::this_thread::sleep_for(std::chrono::milliseconds(step));
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, step) <= 0)
            continue;
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0)
            take(chunk, static_cast<size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            eof = true;
    }
    // What the child wrote before it ended; bounded, as the pipe may be held
    // open (and written) by a process the module started.
    if (end.exited) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        ssize_t n;
        for (size_t total = 0; total < (1u << 20) && (n = read(fd, chunk, sizeof chunk)) > 0;
             total += static_cast<size_t>(n))
            take(chunk, static_cast<size_t>(n));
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

// Ends the child and everything of its run, and reaps the child, waiting a
// bounded time for the kernel to finish the kill. A sandboxed child (the
// warden) is asked first: it kills the run's init, and with it every process
// of the namespace. True when the child had ended but processes of its group
// still ran.
bool EndRun(pid_t pid, bool sandboxed, ChildEnd& end) {
    const bool strays = end.exited && LiveInGroup(pid) > 0;
    const Clock::time_point give_up = Clock::now() + std::chrono::seconds(5);
    auto reap = [&](Clock::time_point until) {
        while (!end.exited && Clock::now() < until) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                const bool timed_out = end.timed_out;
                if (!timed_out)
                    end = FromWaitStatus(status);
                end.exited = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    if (sandboxed && !end.exited) {
        kill(pid, SIGTERM);
        reap(give_up);
    }
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    reap(give_up);
    while (waitpid(-pid, nullptr, WNOHANG) > 0) {
    }
    // The kill takes effect asynchronously; the run goes on once the group
    // is gone.
    while (LiveInGroup(pid) > 0 && Clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return strays;
}

// The process that runs module code. It runs in a process group of its own;
// stdin reads nothing, stdout and stderr go to the capture file; the report
// goes through the pipe, and ends with "E" once the group (unloading
// included) is done.
[[noreturn]] void RunChild(int report_fd, int capture_fd, const std::string& key,
                           const ValidateOptions& options, const GroupJob& job) {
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
    KeyedReporter reporter([report_fd](const char* p, size_t n) { WriteAll(report_fd, p, n); },
                           key);
    RunGroupJob(options, job, reporter);
    std::fflush(nullptr);
    reporter.End();
    _exit(0);
}

// The scratch folder of one run: made here, mounted over by the sandbox, and
// removed afterwards.
std::string MakeScratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/modhost-scratch-XXXXXX";
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// Only the sandbox's tmpfs was ever written, in the namespace that ended
// with the run: the folder itself is empty.
void RemoveScratch(const std::string& scratch) {
    if (!scratch.empty())
        rmdir(scratch.c_str());
}

// The parent's end of one child's run, once it is forked.
struct Pipes {
    int report[2] = {-1, -1};
    int control[2] = {-1, -1};
    std::FILE* capture = nullptr;
};

bool OpenPipes(Pipes& p) {
    p.capture = std::tmpfile();
    return p.capture != nullptr && pipe2(p.report, O_CLOEXEC) == 0 &&
           pipe2(p.control, O_CLOEXEC) == 0;
}

void ClosePipes(Pipes& p) {
    for (int fd : {p.report[0], p.report[1], p.control[0], p.control[1]})
        if (fd >= 0)
            close(fd);
    if (p.capture != nullptr)
        std::fclose(p.capture);
}

} // namespace

void DiscardCapturedOutput() {
    std::fflush(nullptr);
    if (g_capture_fd >= 0) {
        if (ftruncate(g_capture_fd, 0) == 0)
            lseek(g_capture_fd, 0, SEEK_SET);
    }
}

void RunIsolated(const ValidateOptions& options, const GroupJob& job, ValidateReport& report,
                 Collected& collected) {
    const int timeout = std::max(1, options.timeout_seconds);
    Pipes pipes;
    if (!OpenPipes(pipes)) {
        report.results.push_back(
            CheckResult{job.module, job.type, job.group + "/run", CheckStatus::Fail,
                        "no child process could be set up: " + std::string(strerror(errno))});
        ClosePipes(pipes);
        return;
    }
    const std::string scratch = MakeScratch();
    std::string absolute;
    const std::vector<std::string> shown = FoldersOfLibrary(options.library, &absolute);
    KeyedReader run(MakeKey(), job.group);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipes.report[0]);
        close(pipes.control[0]);
        setpgid(0, 0);
        const int report_fd = pipes.report[1];
        const std::string& child_key = run.Key();
        SandboxSetup setup{
            scratch, pipes.control[1], shown, [report_fd, child_key] {
                KeyedReporter([report_fd](const char* p, size_t n) { WriteAll(report_fd, p, n); },
                              child_key)
                    .StrayProcesses();
            }};
        // Past its deadline the run is ended anyway; CPU time a little past
        // it ends a run whose runner is gone.
        setup.cpu_seconds = timeout + 5;
        ValidateOptions inside = options;
        if (scratch.empty()) {
            WriteAll(pipes.control[1], "none no scratch folder could be made\n", 37);
            close(pipes.control[1]);
        } else if (EnterSandbox(setup) && !absolute.empty()) {
            // The working directory may not exist in the sandbox's root.
            inside.library = absolute;
        }
        RunChild(report_fd, fileno(pipes.capture), child_key, inside, job);
    }
    close(pipes.report[1]);
    close(pipes.control[1]);
    pipes.report[1] = pipes.control[1] = -1;
    if (pid < 0) {
        report.results.push_back(CheckResult{job.module, job.type, job.group + "/run",
                                             CheckStatus::Fail,
                                             "fork failed: " + std::string(strerror(errno))});
        ClosePipes(pipes);
        RemoveScratch(scratch);
        return;
    }
    setpgid(pid, pid); // also here, so that the group exists before the kill below
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout);
    const SandboxState sandbox = ReadControl(pipes.control[0], deadline);
    NoteSandbox(sandbox, report);
    ChildEnd end = Supervise(pipes.report[0], pid, deadline, run, [&](const char* p, size_t n) {
        run.Take(p, n, report.results, collected, job.module, job.type);
    });
    const bool strays = EndRun(pid, sandbox.entered, end);
    const std::string printed = ReadCapture(fileno(pipes.capture));
    const off_t printed_bytes = lseek(fileno(pipes.capture), 0, SEEK_END);
    ClosePipes(pipes);
    RemoveScratch(scratch);
    ConcludeChild(end, run, strays, timeout, job.group, job.module, job.type, printed,
                  static_cast<long long>(printed_bytes), report);
}

int RunChildCommand(int, char**) {
    return -1;
}

} // namespace validate
