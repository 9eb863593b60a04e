// Starting a program and waiting for it (see program_start.h).
#include "program_start.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace programs {

namespace {

ProgramEnd FromStatus(int status) {
    ProgramEnd end;
    if (WIFEXITED(status))
        end.exit_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        end.signal = WTERMSIG(status);
    return end;
}

// Blocks until `pid` has ended; its wait status, or -1 when it cannot be waited for.
int Reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return status;
}

} // namespace

pid_t StartProgram(const ProgramStart& start, int* error) {
    *error = 0;
    if (start.argv.empty()) {
        *error = EINVAL;
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!start.folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, start.folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (start.output.empty())
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 1, start.output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> args = start.argv;
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        *error = spawned;
        return -1;
    }
    return pid;
}

ProgramEnd WaitForProgram(pid_t pid, double timeout_seconds) {
    if (timeout_seconds <= 0) {
        const int status = Reap(pid);
        return status < 0 ? ProgramEnd{} : FromStatus(status);
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<long long>(timeout_seconds * 1000));
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return FromStatus(status);
        if (r < 0 && errno != EINTR)
            return ProgramEnd{};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
    kill(pid, SIGKILL);
    Reap(pid);
    ProgramEnd end;
    end.timed_out = true;
    end.signal = SIGKILL;
    return end;
}

} // namespace programs
