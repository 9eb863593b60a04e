#include "run_program.h"

#include <cerrno>
#include <cstddef>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// This process's environment with `extra` laid over it.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& x : extra)
            replaced = replaced || x.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings)
        p.push_back(&s[0]);
    p.push_back(nullptr);
    return p;
}

// Spawns `argv` in a new process group (its id is the child's pid), stdin
// from `in_fd` (from /dev/null when it is -1), stdout to `out_fd` and stderr
// to `err_fd`; 0 or an errno value.
int Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in_fd,
          int out_fd, int err_fd, pid_t* pid) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    if (in_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<std::string> args = argv, environment = Environment(env);
    std::vector<char*> arg_pointers = Pointers(args), env_pointers = Pointers(environment);
    const int spawned = posix_spawnp(pid, args[0].c_str(), &actions, &attributes,
                                     arg_pointers.data(), env_pointers.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return spawned;
}

void Reap(pid_t pid, int* status) {
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

namespace {

// Reads every pipe of `open` (a descriptor, and where what it carries goes)
// until all are closed, or until the deadline (with `timeout_seconds` > 0),
// where the program's group is killed; true when it was. Closes the pipes.
bool ReadUntilClosed(std::vector<std::pair<int, std::string*>> open, pid_t pid,
                     double timeout_seconds) {
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(timeout_seconds * 1000));
    bool timed_out = false;
    char buffer[4096];
    while (!open.empty()) {
        int wait_ms = -1;
        if (timeout_seconds > 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                timed_out = true;
                kill(-pid, SIGKILL);
                break;
            }
            wait_ms = static_cast<int>(left.count());
        }
        std::vector<pollfd> fds;
        for (const auto& o : open)
            fds.push_back(pollfd{o.first, POLLIN, 0});
        const int ready = poll(fds.data(), fds.size(), wait_ms);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue; // interrupted, or the deadline, which is checked above
        for (size_t i = fds.size(); i-- > 0;) {
            if (fds[i].revents == 0)
                continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                open[i].second->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    for (const auto& o : open)
        close(o.first);
    return timed_out;
}

} // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         double timeout_seconds, Stderr stderr_to) {
    ProgramResult result;
    if (argv.empty())
        return result;
    // One pipe for stdout (and stderr with it), a second for stderr apart.
    const bool apart = stderr_to == Stderr::kApart;
    std::string& errors = apart ? result.errors : result.output;
    int out_fds[2], err_fds[2] = {-1, -1};
    if (pipe2(out_fds, O_CLOEXEC) != 0)
        return result;
    if (apart && pipe2(err_fds, O_CLOEXEC) != 0) {
        close(out_fds[0]);
        close(out_fds[1]);
        return result;
    }
    pid_t pid = 0;
    const int spawned = Spawn(argv, env, -1, out_fds[1], apart ? err_fds[1] : out_fds[1], &pid);
    close(out_fds[1]);
    if (apart)
        close(err_fds[1]);
    std::vector<std::pair<int, std::string*>> pipes = {{out_fds[0], &result.output}};
    if (apart)
        pipes.emplace_back(err_fds[0], &result.errors);
    if (spawned != 0) {
        for (const auto& p : pipes)
            close(p.first);
        errors = argv[0] + ": " + std::strerror(spawned);
        return result;
    }
    result.timed_out = ReadUntilClosed(pipes, pid, timeout_seconds);
    int status = 0;
    Reap(pid, &status);
    // What the program left behind in its group ends with it.
    kill(-pid, SIGKILL);
    // A program the kernel cannot execute (no interpreter for its machine
    // type) fails inside the child with exit status 127.
    result.started = !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (result.timed_out)
        errors += "\n[killed at its deadline of " + std::to_string(timeout_seconds) + " s]";
    return result;
}

bool BackgroundProgram::Start(const std::vector<std::string>& argv,
                              const std::vector<std::string>& env, const std::string& log,
                              std::string* error) {
    Stop();
    if (argv.empty()) {
        *error = "no program";
        return false;
    }
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = log + ": " + std::strerror(errno);
        return false;
    }
    // Its stdin: a pipe held open until Stop, for programs that end at the
    // end of their input.
    int stdin_fds[2];
    if (pipe2(stdin_fds, O_CLOEXEC) != 0) {
        close(fd);
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    pid_t pid = 0;
    const int spawned = Spawn(argv, env, stdin_fds[0], fd, fd, &pid);
    close(fd);
    close(stdin_fds[0]);
    if (spawned != 0) {
        close(stdin_fds[1]);
        *error = argv[0] + ": " + std::strerror(spawned);
        return false;
    }
    m_stdin = stdin_fds[1];
    m_pid = pid;
    m_status = -1;
    return true;
}

bool BackgroundProgram::Running() {
    if (m_pid <= 0)
        return false;
    int status = 0;
    const pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == 0)
        return true;
    if (r == m_pid) {
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        kill(-m_pid, SIGKILL); // what it started goes with it
        m_pid = -1;
    }
    return false;
}

int BackgroundProgram::Stop(double grace_seconds) {
    if (m_stdin >= 0) {
        close(m_stdin);
        m_stdin = -1;
    }
    if (m_pid <= 0)
        return m_status;
    kill(-m_pid, SIGTERM);
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(grace_seconds * 1000));
    int status = 0;
    pid_t r = 0;
    while ((r = waitpid(m_pid, &status, WNOHANG)) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (r == 0) {
        kill(-m_pid, SIGKILL);
        Reap(m_pid, &status);
    }
    kill(-m_pid, SIGKILL);
    m_status = WIFEXITED(status) && r != 0 ? WEXITSTATUS(status) : -1;
    m_pid = -1;
    return m_status;
}
